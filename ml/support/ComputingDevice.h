#pragma once

#include "ml/support/Enums.h"

#include <functional>
#include <string>

namespace Quorvane
{
	class SharedImageSet;
}

namespace Quorvane::ML
{
	/// Whether an operation with the device setting should run on the GPU for the images. Devices that need
	/// OpenGL answer false without a current context. An image the GPU path cannot take (more than 4 channels
	/// unless allowed, 1-D, double, 32-bit integers) gives false after one call of onFallback with the reason.
	bool shouldRunOnGPU(ComputingDevice device, const SharedImageSet* images, bool allowManyChannels,
	                    std::function<void(std::string&&)>&& onFallback);
} // namespace Quorvane::ML
