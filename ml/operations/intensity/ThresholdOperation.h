#pragma once

#include "ml/operations/intensity/IntensityOperation.h"

namespace Quorvane::ML
{
	/// Binarises images and vectors (registered as "Threshold"): every value becomes 1 where its intensity is
	/// strictly greater than "value" (compared in double precision; NaN gives 0), else 0. In place, keeping each
	/// frame's pixel type, unless "to_ubyte" asks for unsigned 8-bit frames or a frame has an intensity mapping:
	/// then every frame is written into a new unsigned 8-bit frame (identity mapping, same grid and matrix).
	/// The display window of the result becomes [0, 1].
	class ThresholdOperation : public IntensityOperation
	{
	public:
		explicit ThresholdOperation(double value = 0.0, bool toUbyte = false);

		bool doesNotModifyInput() const override { return false; }
		std::shared_ptr<SharedImageSet> processImages(std::shared_ptr<SharedImageSet> images) const override;
		std::shared_ptr<SharedImageSet> processVectors(std::shared_ptr<SharedImageSet> vectors) const override;

		OperationParameter<double> p_value{"value", 0.0, this, ParamRequired::Yes, "threshold"};
		OperationParameter<bool> p_toUbyte{"to_ubyte", false, this, ParamRequired::No};
	};
} // namespace Quorvane::ML
