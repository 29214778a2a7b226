#pragma once

#include "ml/operations/intensity/IntensityOperation.h"

namespace Quorvane::ML
{
	/// Bends the intensities of every frame along a power curve normalised to the frame's own range, in place
	/// (registered as "GammaCorrection"): with m and M the smallest and largest intensity of the frame over all
	/// its channels (NaN left out), x becomes (M − m) · ((x − m) / (M − m))^gamma + m, so m and M stay where
	/// they are. A frame without a finite range above zero (constant, empty of numbers) is left as it is. Every
	/// pixel type runs on either device; integer results round half away from zero. "gamma" must be finite
	/// and above 0.
	class GammaCorrectionOperation : public IntensityOperation
	{
	public:
		explicit GammaCorrectionOperation(double gamma = 1.0);

		std::string parameterError() const override;
		bool doesNotModifyInput() const override { return false; }
		std::shared_ptr<SharedImageSet> processImages(std::shared_ptr<SharedImageSet> images) const override;

		OperationParameter<double> p_gamma{"gamma", 1.0, this, ParamRequired::Yes};
	};
} // namespace Quorvane::ML
