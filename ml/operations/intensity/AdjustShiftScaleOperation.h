#pragma once

#include "ml/operations/intensity/IntensityOperation.h"

#include <vector>

namespace Quorvane::ML
{
	/// Every intensity x of the images becomes (x + shift) / scale, in place (registered as "AdjustShiftScale").
	/// One shift and one scale serve every channel, or both lists hold one value per channel (any channel
	/// count; more than four channels are computed on the CPU). Values must be finite and scales not 0. Results
	/// are stored by the image-math rule: integers round half away from zero and saturate. Where that rounding
	/// changes most values of the integer frames (a CT window brought to [0, 1] in 16 bits), the operation warns
	/// once, naming MakeFloat.
	class AdjustShiftScaleOperation : public IntensityOperation
	{
	public:
		explicit AdjustShiftScaleOperation(std::vector<double> shift = {0.0}, std::vector<double> scale = {1.0});

		std::string parameterError() const override;
		bool doesNotModifyInput() const override { return false; }
		std::shared_ptr<SharedImageSet> processImages(std::shared_ptr<SharedImageSet> images) const override;

		OperationParameter<std::vector<double>> p_shift{"shift", {0.0}, this, ParamRequired::Yes, "adjust_shift"};
		OperationParameter<std::vector<double>> p_scale{"scale", {1.0}, this, ParamRequired::Yes, "adjust_scale"};

	private:
		/// Why the lists do not fit a frame of `channels` channels, or empty.
		std::string listError(int channels) const;
		/// The warning, once, when the integer frames of the set keep fewer than half of their results whole.
		void warnOfRounding(const SharedImageSet& images) const;
	};
} // namespace Quorvane::ML
