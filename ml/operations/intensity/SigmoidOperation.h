#pragma once

#include "ml/operations/intensity/IntensityOperation.h"

namespace Quorvane::ML
{
	/// The logistic function 1 / (1 + e^(−scale·x)) of every intensity of images and vectors, in place and in
	/// each frame's own pixel type (registered as "Sigmoid"); the display window becomes [0, 1].
	class SigmoidOperation : public IntensityOperation
	{
	public:
		explicit SigmoidOperation(float scale = 1.0f);

		std::string parameterError() const override { return finiteError("scale", p_scale.value()); }
		bool doesNotModifyInput() const override { return false; }
		std::shared_ptr<SharedImageSet> processImages(std::shared_ptr<SharedImageSet> images) const override;
		std::shared_ptr<SharedImageSet> processVectors(std::shared_ptr<SharedImageSet> vectors) const override;

		/// The GLSL text of the function of the operand text a.
		std::string glslText(const std::string& a) const;

		OperationParameter<float> p_scale{"scale", 1.0f, this, ParamRequired::No};
	};
} // namespace Quorvane::ML
