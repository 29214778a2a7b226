#pragma once

#include "ml/operations/intensity/IntensityOperation.h"

namespace Quorvane::ML
{
	/// Standardises every channel of every frame to zero mean and unit standard deviation (registered as
	/// "NormalizeNormal"): x becomes (x − mean[c]) / std[c], with the sample deviation (divisor n − 1, at least 1)
	/// of the frame's own channel; a channel whose deviation is 0 becomes 0. With "keep_background", elements
	/// equal to "background_value" are left out of the statistics and keep that value. The result is float: a
	/// set with any non-float frame is converted first (a new set; see floatInput). The display window becomes 4
	/// around level 0. "background_value" must be finite.
	class NormalizeNormalOperation : public IntensityOperation
	{
	public:
		explicit NormalizeNormalOperation(bool keepBackground = false, float backgroundValue = 0.0f);

		std::string parameterError() const override;
		bool doesNotModifyInput() const override { return false; }
		std::shared_ptr<SharedImageSet> processImages(std::shared_ptr<SharedImageSet> images) const override;

		OperationParameter<bool> p_keepBackground{"keep_background", false, this};
		OperationParameter<float> p_backgroundValue{"background_value", 0.0f, this};
	};
} // namespace Quorvane::ML
