#pragma once

#include "ml/operations/intensity/IntensityOperation.h"

namespace Quorvane::ML
{
	/// Rescales each channel of each frame linearly from its own minimum and maximum onto ["min", "max"]
	/// (registered as "NormalizeUniform"): x becomes (x − m[c]) · k[c] + min with k[c] = (max − min) / (M[c] − m[c]),
	/// NaN left out of m and M. A constant channel has k = 0 and becomes min. The result is float: a set whose
	/// frames are all float is rescaled in place, any other set gives a new set of float frames (intensities,
	/// shift 0, scale 1) and stays as it was. The display window becomes [min, max]. Both bounds must be finite.
	class NormalizeUniformOperation : public IntensityOperation
	{
	public:
		explicit NormalizeUniformOperation(float min = 0.0f, float max = 1.0f);

		/// The deprecated "apply_to_label" chooses the processing policy (a "processing_policy" given too wins).
		bool configure(const Properties& properties) override;
		std::string parameterError() const override;
		bool doesNotModifyInput() const override { return false; }
		std::shared_ptr<SharedImageSet> processImages(std::shared_ptr<SharedImageSet> images) const override;

		OperationParameter<float> p_min{"min", 0.0f, this};
		OperationParameter<float> p_max{"max", 1.0f, this};
	};
} // namespace Quorvane::ML
