/*
 * Decides whether a CUDA device can run code built for a list of GPU architectures, and explains
 * refusals in the log. Device facts come from the provider callbacks held by the single
 * CudaDeviceManager, which must be set first, since without them the device count is 0. A request
 * for a compatible device goes through detail::hasCompatibleCUDA to the runtime check, which
 * parses the architecture texts, asks the manager for count, version and properties, and applies
 * the capability rules to one candidate after another. The result travels back as a device index
 * plus a report, and the report is logged on the way.
 */
#include "ml/inference/CudaUtils.h"

#include "host/core/Log.h"
#include "host/core/StringUtils.h"

#include <fmt/core.h>

#include <algorithm>
#include <cctype>
#include <climits>

namespace Quorvane::ML
{
	namespace
	{
		const char* const kCudaUtilsCategory = "ML.CudaUtils";

		/// The decimal digits as an int, or nothing when they do not fit.
		std::optional<int> toInt(const std::string& digits)
		{
			// The limit is tested after each digit, so the wider type never exceeds ten times
			// INT_MAX plus 9, however long the text is. "2147483648" passes INT_MAX at its last
			// digit and gives nothing.
			long long value = 0;
			for (char c : digits)
			{
				value = value * 10 + (c - '0');
				if (value > INT_MAX)
					return std::nullopt;
			}
			return static_cast<int>(value);
		}
	} // namespace

	CudaComputeCapability::CudaComputeCapability(const std::string& text)
	{
		// The whole text must read "<digits>.<digits>[letters][+PTX]"; scanned by hand, so that no input length
		// can exhaust a recursive matcher.
		size_t i = 0;
		// Advances the shared position i past a run of digits; an empty result means that none
		// stood there.
		auto digits = [&text, &i]
		{
			const size_t start = i;
			while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])))
				++i;
			return text.substr(start, i - start);
		};
		const std::string majorDigits = digits();
		if (majorDigits.empty() || i >= text.size() || text[i] != '.')
			return;
		++i;
		const std::string minorDigits = digits();
		if (minorDigits.empty())
			return;
		// Letters are skipped and not stored, so "9.0a" becomes 9.0 and toString() gives "9.0".
		while (i < text.size() && std::isalpha(static_cast<unsigned char>(text[i])))
			++i;
		// The suffix must be the whole rest of the text. At the end of the text i equals the size,
		// which compare still accepts as a position.
		const bool hasPtx = text.compare(i, std::string::npos, "+PTX") == 0;
		if (!hasPtx && i != text.size())
			return;
		// Both numbers are converted before a member is assigned, so a failure leaves the defaults
		// and never a half-filled entry.
		const auto parsedMajor = toInt(majorDigits);
		const auto parsedMinor = toInt(minorDigits);
		if (!parsedMajor || !parsedMinor)
		{
			QV_LOG_ERROR(kCudaUtilsCategory, "Compute capability '{}' is out of range and was ignored.", text);
			return;
		}
		major = *parsedMajor;
		minor = *parsedMinor;
		ptx = hasPtx;
	}

	std::string CudaComputeCapability::toString() const
	{
		return fmt::format("{}.{}{}", major, minor, ptx ? "+PTX" : "");
	}

	CudaDeviceManager& CudaDeviceManager::instance()
	{
		// Built on the first call. The reference is not const, so callers can set the providers
		// through it.
		static CudaDeviceManager manager;
		return manager;
	}

	int CudaDeviceManager::getDeviceCount() const
	{
		// Calling an empty std::function throws, hence the test here and in the two getters below.
		return deviceCountProvider ? deviceCountProvider() : 0;
	}

	std::optional<CudaDeviceProperties> CudaDeviceManager::getDeviceProperties(int device) const
	{
		return devicePropertiesProvider ? devicePropertiesProvider(device) : std::nullopt;
	}

	std::optional<int> CudaDeviceManager::getCudaRuntimeVersion() const
	{
		return runtimeVersionProvider ? runtimeVersionProvider() : std::nullopt;
	}

	std::optional<int> CudaDeviceManager::getCompatibleCudaDevice(std::optional<std::vector<std::string>> archs,
	                                                              std::optional<std::vector<int>> devices) const
	{
		// An empty index list tries no device and ends in the warning. The loop condition tests
		// whether an index is present, not its value, so device 0 counts as found.
		std::optional<int> found;
		if (devices)
		{
			for (int device : *devices)
				if ((found = detail::hasCompatibleCUDA(device, archs)))
					break;
		}
		else
			found = detail::hasCompatibleCUDA(std::nullopt, archs);
		if (!found)
			QV_LOG_WARN(kCudaUtilsCategory, "CUDA device compatibility check failed");
		return found;
	}

	bool isCudaComputeCapabilitySupported(int major, int minor, int cudaMajor, int cudaMinor,
	                                      const std::vector<CudaComputeCapability>& supported)
	{
		if (supported.empty())
			return false;
		auto any = [&supported](auto predicate) { return std::any_of(supported.begin(), supported.end(), predicate); };

		// An entry matches directly when the major is equal and its minor is not higher: a 7.5
		// device runs 7.0 code, but an 8.0 device does not run 8.6 code. Only 8.9 also depends on
		// the CUDA version; an unknown version (0.0) takes the last branch, which leaves 8.6 out.
		bool direct;
		if (major != 8)
			direct = any([&](const CudaComputeCapability& c) { return c.major == major && c.minor <= minor; });
		else if (minor != 9)
			direct = any([&](const CudaComputeCapability& c) { return c.major == 8 && c.minor <= minor; });
		else if (cudaMajor == 11)
			// 8.9 runs 8.6 code only from CUDA 11.8 on.
			direct = any([&](const CudaComputeCapability& c)
			             { return c.major == 8 && ((c.minor == 6 && cudaMinor > 7) || (c.minor < 10 && c.minor != 6)); });
		else if (cudaMajor > 11)
			direct = any([](const CudaComputeCapability& c) { return c.major == 8 && c.minor < 10; });
		else
			direct = any([](const CudaComputeCapability& c) { return c.major == 8 && c.minor < 10 && c.minor != 6; });
		if (direct)
			return true;

		// Dereferencing the minimum relies on the early return for an empty list.
		const int lowestMajor =
		    std::min_element(supported.begin(), supported.end(), [](const auto& a, const auto& b) { return a.major < b.major; })->major;
		if (major < lowestMajor)
		{
			QV_LOG_ERROR(kCudaUtilsCategory,
			             "GPU compute capability {}.{} is not supported by the CUDA runtime as it is lower than the lowest supported "
			             "compute architecture version: {}",
			             major, minor, lowestMajor);
			return false;
		}
		// PTX of an equal or lower capability is enough, also across majors: "8.0+PTX" serves a
		// 9.0 device, plain "8.0" does not.
		if (any([&](const CudaComputeCapability& c) { return c.ptx && (c.major < major || (c.major == major && c.minor <= minor)); }))
		{
			QV_LOG_DEBUG(kCudaUtilsCategory, "GPU compute capability {}.{} is supported by this CUDA runtime via PTX.", major, minor);
			return true;
		}
		// From here on the answer is false; the test only selects the error message.
		if (any([&](const CudaComputeCapability& c) { return c.major == major; }))
		{
			QV_LOG_ERROR(kCudaUtilsCategory,
			             "GPU compute capability {}.{} cannot be supported as it's higher than any supported architecture versions and no "
			             "compatible PTX was found.",
			             major, minor);
			return false;
		}
		QV_LOG_ERROR(kCudaUtilsCategory, "Major compute capability {} is not supported by this CUDA runtime.", major);
		return false;
	}

	namespace detail
	{
		std::vector<CudaComputeCapability> getSupportedComputeCapability(const std::vector<std::string>& archs)
		{
			std::vector<CudaComputeCapability> out;
			out.reserve(archs.size());
			// Texts that do not parse stay in the list as 0.0 entries.
			for (const std::string& arch : archs)
				out.emplace_back(arch);
			return out;
		}

		std::pair<int, int> cudaRuntimeVersion()
		{
			const int value = CudaDeviceManager::instance().getCudaRuntimeVersion().value_or(0);
			// 11080 gives 11 and 80 / 10 = 8.
			return {value / 1000, (value % 1000) / 10};
		}

		CudaCompatibilityResult checkCudaRuntimeCompatibility(const std::optional<int>& device,
		                                                      const std::optional<std::vector<std::string>>& archs)
		{
			const CudaDeviceManager& manager = CudaDeviceManager::instance();
			const int count = manager.deviceCountProvider ? manager.getDeviceCount() : 0;
			if (count <= 0)
				return {std::nullopt, "No CUDA device is available."};
			const auto [cudaMajor, cudaMinor] = cudaRuntimeVersion();

			std::vector<int> candidates;
			if (device)
			{
				if (*device < 0 || *device >= count)
					return {std::nullopt,
					        fmt::format("Device index out of range. Device index: {}, number of devices: {}", *device, count)};
				candidates.push_back(*device);
			}
			else
				for (int i = 0; i < count; ++i)
					candidates.push_back(i);

			// Kept for the case that no candidate passes; once a later device fits, the earlier
			// failure is discarded.
			std::optional<std::string> firstFailure;
			for (int index : candidates)
			{
				std::string report = fmt::format("CUDA runtime version: {}.{}\n", cudaMajor, cudaMinor);
				bool failed = false;
				const auto properties = manager.getDeviceProperties(index);
				if (properties)
					report += fmt::format("Device Number: {}\nDevice name: {}\nDevice Compute Capability: {}.{}\n", index, properties->name,
					                      properties->major, properties->minor);
				else
				{
					// The candidate has failed, but the report still goes on to list the
					// architectures.
					report += fmt::format("Failed to get CUDA device properties for device {}\n", index);
					failed = true;
				}
				report += "NVCC_FLAGS_EXTRA not defined.\n";
				// Without a list, having properties is enough to pass. An empty list is different:
				// it supports nothing, so every device fails.
				if (archs)
				{
					const auto supported = getSupportedComputeCapability(*archs);
					std::vector<std::string> texts;
					for (const auto& c : supported)
						texts.push_back(c.toString());
					report += "Supported CUDA Compute Capability: " + String::join(texts, ", ") + "\n";
					if (properties &&
					    !isCudaComputeCapabilitySupported(properties->major, properties->minor, cudaMajor, cudaMinor, supported))
					{
						report += fmt::format("GPU compute capability {}.{} is not supported by this build.\n", properties->major,
						                      properties->minor);
						failed = true;
					}
				}
				else
					report += "No supported architectures defined. Skipping architecture support check.";
				if (!failed)
					return {index, report};
				if (!firstFailure)
					firstFailure = report;
			}
			return {std::nullopt, firstFailure.value_or("")};
		}

		std::optional<int> hasCompatibleCUDA(std::optional<int> device, const std::optional<std::vector<std::string>>& archs)
		{
			const CudaCompatibilityResult result = checkCudaRuntimeCompatibility(device, archs);
			// The outcome sets the level of the whole report: debug for a device found, warning
			// otherwise.
			for (const std::string& line : String::split(result.message, "\n"))
			{
				if (result.device)
					QV_LOG_DEBUG(kCudaUtilsCategory, "{}", line);
				else
					QV_LOG_WARN(kCudaUtilsCategory, "{}", line);
			}
			// When the caller tries a list of indices, this is logged for each one that fails,
			// even if a later one fits.
			if (!result.device)
				QV_LOG_ERROR(kCudaUtilsCategory, "CUDA compute compatibility check failed");
			return result.device;
		}
	} // namespace detail
} // namespace Quorvane::ML
