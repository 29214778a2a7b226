#pragma once

#include "ml/operations/geometry/AxisFlipOperation.h"

namespace Quorvane::ML
{
	/// Brings a 2-D image set that is not stored top-down into top-down row order once (registered as
	/// "ApplyTopDownFlag"): mirrors it along y and records "topDown" = true in the set's properties. Sets already
	/// marked and sets whose focus frame is not 2-D stay as they are, and so do the item's keypoints and boxes:
	/// annotations are mirrored exactly when the item's first image set is. "axes" is always "y".
	class ApplyTopDownFlagOperation : public AxisFlipOperation
	{
	public:
		ApplyTopDownFlagOperation();

		using Operation::process;
		void process(DataItem& item) override;
		bool configure(const Properties& properties) override;
		bool doesNotModifyInput() const override { return false; }
		std::shared_ptr<SharedImageSet> processImages(std::shared_ptr<SharedImageSet> images) const override;

		/// Whether the set gets mirrored: not marked top-down and a 2-D focus frame.
		static bool needsFlip(const SharedImageSet& images);
	};
} // namespace Quorvane::ML
