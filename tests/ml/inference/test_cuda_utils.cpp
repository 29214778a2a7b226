/*
 * Checks how a CUDA device is picked: reading the architecture texts of a build, deciding whether
 * a device's compute capability fits them, and trying the devices in turn. The device manager asks
 * exchangeable provider functions for the device count, the properties and the runtime version, so
 * the tests decide which hardware there seems to be. The manager is one shared instance, so
 * providers left behind would reach the next test, and the test without devices needs them gone.
 * Reports and log entries are compared as well as results, since they tell the reasons for a
 * refusal apart.
 */
#include "host/core/Log.h"
#include "ml/inference/CudaUtils.h"

#include <gtest/gtest.h>

#include <map>

using namespace Quorvane;
using namespace Quorvane::ML;

namespace
{
	/// Installs providers for the life of the object and removes them again.
	struct Devices
	{
		// Count and properties are independent: an index below count but missing from the map acts
		// as a device that exists but cannot be queried.
		Devices(std::map<int, CudaDeviceProperties> properties, int count, std::optional<int> runtime)
		{
			auto& m = CudaDeviceManager::instance();
			// The lambdas capture by value, because the manager keeps them after the constructor's
			// parameters are gone.
			m.deviceCountProvider = [count] { return count; };
			m.devicePropertiesProvider = [properties](int i) -> std::optional<CudaDeviceProperties>
			{
				auto it = properties.find(i);
				return it == properties.end() ? std::nullopt : std::optional<CudaDeviceProperties>(it->second);
			};
			m.runtimeVersionProvider = [runtime] { return runtime; };
		}
		// Runs on an early return from a failed assertion too, so a failing test does not leave
		// its devices to the next one.
		~Devices()
		{
			auto& m = CudaDeviceManager::instance();
			m.deviceCountProvider = nullptr;
			m.devicePropertiesProvider = nullptr;
			m.runtimeVersionProvider = nullptr;
		}
	};

	std::vector<CudaComputeCapability> caps(const std::vector<std::string>& texts)
	{
		return detail::getSupportedComputeCapability(texts);
	}
} // namespace

TEST(CudaUtils, ParsesArchitectureEntries)
{
	struct Case
	{
		std::string text;
		int major, minor;
		bool ptx;
	};
	// The whole text must have the form major.minor, with an optional letter, which is dropped,
	// and an optional "+PTX" in capitals. "9.0a+PTX" gives 9, 0 and true; a leading blank, a
	// missing minor or "+ptx" gives 0, 0 and false.
	const Case cases[] = {{"8.6", 8, 6, false},     {"8.0+PTX", 8, 0, true},  {"9.0a", 9, 0, false},
	                      {"9.0a+PTX", 9, 0, true}, {"sm_86", 0, 0, false},   {"8", 0, 0, false},
	                      {" 8.6", 0, 0, false},    {"8.6+ptx", 0, 0, false}, {"", 0, 0, false}};
	for (const Case& c : cases)
	{
		const CudaComputeCapability cap(c.text);
		EXPECT_EQ(cap.major, c.major) << c.text;
		EXPECT_EQ(cap.minor, c.minor) << c.text;
		EXPECT_EQ(cap.ptx, c.ptx) << c.text;
	}
	EXPECT_EQ(CudaComputeCapability("8.0+PTX").toString(), "8.0+PTX");

	// Numbers that do not fit an int are refused with a message instead of an exception.
	Log::ScopedCapture log;
	// 99999999999 is beyond the largest 32-bit int, 2147483647.
	CudaComputeCapability huge("99999999999.1");
	EXPECT_EQ(huge.major, 0);
	EXPECT_TRUE(log->contains("Compute capability '99999999999.1' is out of range and was ignored.", Log::Error));
	// A matcher that recurses for each character could run out of stack on a text this long; it
	// must be refused like the shorter one.
	EXPECT_EQ(CudaComputeCapability(std::string(100000, '7') + ".1").major, 0);
}

TEST(CudaUtils, DecidesSupportFromTheBuildsArchitectures)
{
	struct Case
	{
		std::vector<std::string> archs;
		int major, minor, cudaMajor, cudaMinor;
		bool supported;
		const char* message;
	};
	// An equal entry is enough on any runtime here: 8.9 on CUDA 10.2. A lower minor of the same
	// major also serves, so 8.0 covers 8.9 on 11.7, but 8.6 alone covers 8.9 only from 11.8 on. A
	// higher minor does not help: 7.5 refuses 7.0. A PTX entry reaches later majors, as 8.0+PTX
	// does for 9.0. A null message means that the log text is not checked.
	const Case cases[] = {
	    {{"7.5", "8.0", "8.6"}, 8, 6, 12, 0, true, nullptr},
	    {{"7.5", "8.0", "8.6"}, 8, 9, 11, 7, true, nullptr},
	    {{"7.5", "8.0", "8.6"},
	     7,
	     0,
	     12,
	     0,
	     false,
	     "GPU compute capability 7.0 cannot be supported as it's higher than any supported architecture versions and no compatible PTX was "
	     "found."},
	    {{"7.5", "8.0", "8.6"},
	     6,
	     1,
	     12,
	     0,
	     false,
	     "GPU compute capability 6.1 is not supported by the CUDA runtime as it is lower than the lowest supported compute architecture "
	     "version: 7"},
	    {{"7.5", "8.0", "8.6"}, 9, 0, 12, 0, false, "Major compute capability 9 is not supported by this CUDA runtime."},
	    {{"8.6"}, 8, 9, 11, 8, true, nullptr},
	    {{"8.6"}, 8, 9, 12, 0, true, nullptr},
	    {{"8.6"}, 8, 9, 11, 7, false, nullptr},
	    {{"8.9"}, 8, 9, 10, 2, true, nullptr},
	    {{"8.0+PTX"}, 9, 0, 12, 0, true, "GPU compute capability 9.0 is supported by this CUDA runtime via PTX."},
	    {{"8.0+PTX"}, 8, 6, 12, 0, true, nullptr},
	    {{}, 8, 6, 12, 0, false, nullptr},
	};
	for (const Case& c : cases)
	{
		// Captures from Debug level up, so messages on accepted devices are seen as well.
		Log::ScopedCapture log(Log::Debug);
		EXPECT_EQ(isCudaComputeCapabilitySupported(c.major, c.minor, c.cudaMajor, c.cudaMinor, caps(c.archs)), c.supported)
		    << c.major << "." << c.minor << " on CUDA " << c.cudaMajor << "." << c.cudaMinor;
		if (c.message)
		{
			EXPECT_TRUE(log->contains(c.message)) << c.message;
		}
		// An empty list is refused without a word in the log.
		if (c.archs.empty())
		{
			EXPECT_TRUE(log.sink().entries().empty());
		}
	}
}

TEST(CudaUtils, WithoutProvidersThereIsNoDevice)
{
	const CudaCompatibilityResult result = detail::checkCudaRuntimeCompatibility(std::nullopt, std::nullopt);
	EXPECT_FALSE(result.device);
	EXPECT_EQ(result.message, "No CUDA device is available.");
	EXPECT_EQ(detail::cudaRuntimeVersion(), std::make_pair(0, 0));
	Log::ScopedCapture log;
	// Two entries are expected: the compute check fails with an error, then the device search as a
	// whole with a warning.
	EXPECT_FALSE(CudaDeviceManager::instance().getCompatibleCudaDevice(std::vector<std::string>{"8.6"}, std::nullopt));
	EXPECT_TRUE(log->contains("CUDA compute compatibility check failed", Log::Error));
	EXPECT_TRUE(log->contains("CUDA device compatibility check failed", Log::Warning));
}

TEST(CudaUtils, TriesDevicesInOrderAndReportsTheChosenOne)
{
	// Two devices, of which device 0 has no properties. The runtime 12040 reads as 12.4: 12040 /
	// 1000 is 12, and the remaining 40 / 10 is 4.
	Devices devices({{1, {"Second", 8, 6}}}, 2, 12040);
	EXPECT_EQ(detail::cudaRuntimeVersion(), std::make_pair(12, 4));

	// No index asks for the first usable device. Device 0 fails, device 1 is taken, and the report
	// of a success does not mention the failed attempt.
	const CudaCompatibilityResult any = detail::checkCudaRuntimeCompatibility(std::nullopt, std::nullopt);
	ASSERT_TRUE(any.device);
	EXPECT_EQ(*any.device, 1);
	EXPECT_EQ(any.message, "CUDA runtime version: 12.4\nDevice Number: 1\nDevice name: Second\nDevice Compute Capability: 8.6\n"
	                       "NVCC_FLAGS_EXTRA not defined.\nNo supported architectures defined. Skipping architecture support check.");

	const CudaCompatibilityResult unsupported = detail::checkCudaRuntimeCompatibility(1, std::vector<std::string>{"7.5"});
	EXPECT_FALSE(unsupported.device);
	EXPECT_EQ(unsupported.message, "CUDA runtime version: 12.4\nDevice Number: 1\nDevice name: Second\nDevice Compute Capability: 8.6\n"
	                               "NVCC_FLAGS_EXTRA not defined.\nSupported CUDA Compute Capability: 7.5\n"
	                               "GPU compute capability 8.6 is not supported by this build.\n");

	// An empty list is not the same as none: without a list the architecture check is skipped,
	// with an empty one no device passes. When all fail, the report starts with device 0.
	const CudaCompatibilityResult none = detail::checkCudaRuntimeCompatibility(std::nullopt, std::vector<std::string>{});
	EXPECT_FALSE(none.device);
	EXPECT_EQ(none.message.rfind("CUDA runtime version: 12.4\nFailed to get CUDA device properties for device 0\n", 0), 0u) << none.message;

	EXPECT_EQ(detail::checkCudaRuntimeCompatibility(5, std::nullopt).message,
	          "Device index out of range. Device index: 5, number of devices: 2");

	auto& manager = CudaDeviceManager::instance();
	// Index 0 is tried first and fails for lack of properties; index 1 has 8.6, which the 8.0
	// entry covers.
	EXPECT_EQ(manager.getCompatibleCudaDevice(std::vector<std::string>{"8.0"}, std::vector<int>{0, 1}), std::optional<int>(1));
	Log::ScopedCapture log;
	// With no index to try, no compute check runs, so only the warning of the search is logged.
	EXPECT_FALSE(manager.getCompatibleCudaDevice(std::nullopt, std::vector<int>{}));
	EXPECT_TRUE(log->contains("CUDA device compatibility check failed", Log::Warning));
	EXPECT_FALSE(log->contains("CUDA compute compatibility check failed"));
}
