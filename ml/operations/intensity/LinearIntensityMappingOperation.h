#pragma once

#include "ml/Operation.h"

namespace Quorvane::ML
{
	/// Maps every intensity v of images and vectors to factor · v + bias, in place (registered as
	/// "LinearIntensityMapping"). Each frame keeps its pixel type, shift and scale; integer results round half
	/// away from zero and saturate to the type's range. Frames the set's selection leaves out keep their values.
	/// Frames on the GPU are mapped there; the others run side by side on the CPU.
	class LinearIntensityMappingOperation : public Operation
	{
	public:
		explicit LinearIntensityMappingOperation(double factor = 1.0, double bias = 0.0);
		~LinearIntensityMappingOperation() override;

		bool doesNotModifyInput() const override { return false; }
		std::shared_ptr<SharedImageSet> processImages(std::shared_ptr<SharedImageSet> images) const override;
		std::shared_ptr<SharedImageSet> processVectors(std::shared_ptr<SharedImageSet> vectors) const override;

		OperationParameter<double> p_factor{"factor", 0.0, this, ParamRequired::Yes};
		OperationParameter<double> p_bias{"bias", 0.0, this, ParamRequired::Yes};
	};
} // namespace Quorvane::ML
