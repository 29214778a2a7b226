/*
 * Settles whether work on a set of images goes to the CPU or the GPU. The DeviceSupport makers
 * only fill in a record of what an operation offers, while resolveDevice judges the setting, the
 * OpenGL state and the images at run time. It checks the setting first and the images second, so
 * onFallback is called only once the setting has already granted the GPU.
 */
#include "ml/support/ComputingDevice.h"

#include "host/gl/ContextManager.h"
#include "host/imaging/SharedImageSet.h"

namespace Quorvane::ML
{
	const char* const notImplementedOnGpu = "was forced to run on GPU but is not implemented for that yet.";
	const char* const downloadWarning = "not implemented on GPU, downloading image to CPU.";

	DeviceSupport DeviceSupport::cpuAndGpu(bool channelBatches)
	{
		DeviceSupport s;
		s.channelBatches = channelBatches;
		return s;
	}

	DeviceSupport DeviceSupport::cpuOnly(std::string forcedGpuText, bool warnsOnDownload)
	{
		DeviceSupport s;
		s.gpu = false;
		s.forcedGpuText = std::move(forcedGpuText);
		s.warnsOnDownload = warnsOnDownload;
		return s;
	}

	DeviceSupport DeviceSupport::refusingCpu(std::string forcedCpuText)
	{
		DeviceSupport s;
		s.forcedCpuText = std::move(forcedCpuText);
		return s;
	}

	ImageMath::DeviceStrategy resolveDevice(ComputingDevice device, const SharedImageSet* images, bool allowManyChannels,
	                                        std::function<void(std::string&&)>&& onFallback)
	{
		if (!images || images->empty())
			return ImageMath::CPU;
		switch (device)
		{
		case ComputingDevice::ForceGPU:
			break;
		case ComputingDevice::GPUIfOpenGl:
			if (!GL::ContextManager::get().gpuForDefaults())
				return ImageMath::CPU;
			break;
		case ComputingDevice::GPUIfGlImage:
			if (!images->hasGl(-1) || !GL::ContextManager::get().gpuForDefaults())
				return ImageMath::CPU;
			break;
		// ForceCPU lands here, and so does a number outside the enumeration, such as 7 read by
		// stringToDevice.
		default:
			return ImageMath::CPU;
		}

		// One unsuitable image sends the whole set to the CPU, even under ForceGPU. Returning at
		// the first hit keeps onFallback to a single call.
		for (const auto& image : images->images())
		{
			const ImageDescriptor& d = image->descriptor();
			const char* reason = nullptr;
			if (!allowManyChannels && d.channels > 4)
				reason = "with more than 4 channels.";
			else if (d.dimension() == 1)
				reason = "with only 1 dimension.";
			else if (d.pixelType == PixelType::Double)
				reason = "of type 'Double'.";
			else if (d.pixelType == PixelType::UInt)
				reason = "of type 'UInt'.";
			else if (d.pixelType == PixelType::Int)
				reason = "of type 'Int'.";
			if (reason)
			{
				onFallback(std::string("has to use fallback to CPU, encountered ") + reason);
				return ImageMath::CPU;
			}
		}
		return ImageMath::GPU;
	}
} // namespace Quorvane::ML
