#pragma once

#include "ml/Operation.h"

namespace Quorvane::ML
{
	/// Makes an inverted display permanent (registered as "BakePhotometricInterpretation"): when the invert flag
	/// of the set's slice or volume display options is set, every intensity x of the one-channel frames becomes
	/// (max − x) + min, min and max being the extremes of the whole set, and the flags are cleared, so that the set
	/// looks as before. Extremes are taken over finite values only: infinities swap signs, NaN stays, and a set
	/// without finite values keeps its pixels. Frames not in the set's selection keep theirs too.
	class BakePhotometricInterpretationOperation : public Operation
	{
	public:
		BakePhotometricInterpretationOperation();
		~BakePhotometricInterpretationOperation() override;

		bool doesNotModifyInput() const override { return false; }
		/// The same set, changed in place when its display is inverted. Frames of other than one channel, and
		/// slice and volume options that disagree, are refused before anything changes.
		std::shared_ptr<SharedImageSet> processImages(std::shared_ptr<SharedImageSet> images) const override;
	};
} // namespace Quorvane::ML
