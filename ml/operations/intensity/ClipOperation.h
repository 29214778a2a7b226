#pragma once

#include "ml/operations/intensity/IntensityOperation.h"

namespace Quorvane::ML
{
	/// Clamps every intensity of images and vectors into ["min", "max"], in place (registered as "Clip"):
	/// min(max(x, min), max) on intensities, not stored values. Results are stored by the image-math rule, so a
	/// bound beyond the pixel type's range saturates; min above max makes every value max; NaN stays NaN.
	/// Both bounds must be finite.
	class ClipOperation : public IntensityOperation
	{
	public:
		explicit ClipOperation(float min = 0.0f, float max = 1.0f);

		std::string parameterError() const override;
		bool doesNotModifyInput() const override { return false; }
		std::shared_ptr<SharedImageSet> processImages(std::shared_ptr<SharedImageSet> images) const override;
		std::shared_ptr<SharedImageSet> processVectors(std::shared_ptr<SharedImageSet> vectors) const override;

		OperationParameter<float> p_min{"min", 0.0f, this, ParamRequired::Yes};
		OperationParameter<float> p_max{"max", 1.0f, this, ParamRequired::Yes};
	};
} // namespace Quorvane::ML
