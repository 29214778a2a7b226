#pragma once

#include "ml/operations/intensity/IntensityOperation.h"

namespace Quorvane::ML
{
	/// Removes the low frequencies of every frame, in place (registered as "HighPass"): x becomes x − g(x), with
	/// g the host's smoothing filter (GlFilterSet, a Gaussian cut at "half_kernel_size" pixels). The difference
	/// is stored in the frame's own pixel type by the image-math rule, so in an unsigned type a pixel below its
	/// smoothed value becomes 0 rather than wrapping. It refuses the ForceCPU device and frames of more than 4
	/// channels; every check, and the filter itself, comes before the first pixel is written.
	class HighPassOperation : public IntensityOperation
	{
	public:
		explicit HighPassOperation(int halfKernelSize = 1);

		bool doesNotModifyInput() const override { return false; }
		/// A negative half kernel size, refused at configuration.
		std::string parameterError() const override;
		std::shared_ptr<SharedImageSet> processImages(std::shared_ptr<SharedImageSet> images) const override;
		DeviceSupport supportedDevices() const override;

		OperationParameter<int> p_halfKernelSize{"half_kernel_size", 1, this, ParamRequired::Yes};
	};
} // namespace Quorvane::ML
