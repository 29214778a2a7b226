#pragma once

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace Quorvane::ML
{
	/// One GPU architecture entry of a build, such as "8.6" or "8.0+PTX".
	struct CudaComputeCapability
	{
		CudaComputeCapability() = default;
		CudaComputeCapability(int major, int minor, bool ptx = false)
		    : major(major)
		    , minor(minor)
		    , ptx(ptx)
		{
		}
		/// Parses "<major>.<minor>[letters][+PTX]"; any other text, or numbers too large for an int (logged as an
		/// error), gives 0.0 without PTX.
		explicit CudaComputeCapability(const std::string& text);

		/// "8.0+PTX".
		std::string toString() const;

		int major = 0;
		int minor = 0;
		bool ptx = false;
	};

	struct CudaDeviceProperties
	{
		std::string name;
		int major = 0;
		int minor = 0;
	};

	struct CudaCompatibilityResult
	{
		std::optional<int> device;
		std::string message;
	};

	/// The process-wide source of CUDA device information. The code that talks to the CUDA runtime lives outside
	/// this library and sets the providers; without them there is no device.
	class CudaDeviceManager
	{
	public:
		static CudaDeviceManager& instance();

		int getDeviceCount() const;
		std::optional<CudaDeviceProperties> getDeviceProperties(int device) const;
		/// In the runtime's encoding: 1000 × major + 10 × minor.
		std::optional<int> getCudaRuntimeVersion() const;

		/// The first device (of the given indices, in order, or of all devices) that this build supports;
		/// nothing, after a warning, when none qualifies.
		std::optional<int> getCompatibleCudaDevice(std::optional<std::vector<std::string>> archs,
		                                           std::optional<std::vector<int>> devices) const;

		std::function<int()> deviceCountProvider;
		std::function<std::optional<CudaDeviceProperties>(int)> devicePropertiesProvider;
		std::function<std::optional<int>()> runtimeVersionProvider;
	};

	/// Whether a device of the given compute capability can run code built for the architectures, with the
	/// given CUDA runtime version; reasons for a refusal are logged under "ML.CudaUtils".
	bool isCudaComputeCapabilitySupported(int major, int minor, int cudaMajor, int cudaMinor,
	                                      const std::vector<CudaComputeCapability>& supported);

	namespace detail
	{
		std::vector<CudaComputeCapability> getSupportedComputeCapability(const std::vector<std::string>& archs);
		/// (major, minor) of the runtime; (0, 0) without a version.
		std::pair<int, int> cudaRuntimeVersion();
		/// Tries the given device, or every device in order; the report of the chosen (or the first failed) one.
		CudaCompatibilityResult checkCudaRuntimeCompatibility(const std::optional<int>& device,
		                                                      const std::optional<std::vector<std::string>>& archs);
		/// The check above with its report logged line by line.
		std::optional<int> hasCompatibleCUDA(std::optional<int> device, const std::optional<std::vector<std::string>>& archs);
	} // namespace detail
} // namespace Quorvane::ML
