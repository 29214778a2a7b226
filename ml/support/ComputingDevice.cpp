#include "ml/support/ComputingDevice.h"

#include "host/imagemath/GpuEvaluator.h"
#include "host/imaging/SharedImageSet.h"

namespace Quorvane::ML
{
	bool shouldRunOnGPU(ComputingDevice device, const SharedImageSet* images, bool allowManyChannels,
	                    std::function<void(std::string&&)>&& onFallback)
	{
		if (!images || images->empty())
			return false;
		switch (device)
		{
		case ComputingDevice::ForceGPU:
			break;
		case ComputingDevice::GPUIfOpenGl:
			if (!ImageMath::isGlContextCurrent())
				return false;
			break;
		case ComputingDevice::GPUIfGlImage:
			if (!ImageMath::isGlContextCurrent() || !images->hasGl(-1))
				return false;
			break;
		default:
			return false;
		}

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
				return false;
			}
		}
		return true;
	}
} // namespace Quorvane::ML
