#pragma once

#include "host/gui/GlBox.h"
#include "ml/data/BoundingBoxSet.h"
#include "ml/gui/AnnotationSetDisplayHandler.h"

#include <memory>
#include <set>
#include <vector>

namespace Quorvane::ML
{
	/// The GL objects of one shown BoundingBoxSet: per frame, the boxes of channel 0, then channel 1, ...
	struct BoundingBoxSetDisplayInfo
	{
		/// Builds one outlined GL box per box, coloured by channel; nothing when the set has no box.
		explicit BoundingBoxSetDisplayInfo(const BoundingBoxSet* set);
		BoundingBoxSetDisplayInfo(const BoundingBoxSetDisplayInfo&) = delete;
		BoundingBoxSetDisplayInfo& operator=(const BoundingBoxSetDisplayInfo&) = delete;

		/// Adds the frame's boxes to each view that lacks one of them, then shows only that frame's boxes.
		void updateViews(const std::set<GlView*>& views, int frame);
		/// Adds the frame's boxes (every box for frame -1) to the views.
		void addToViews(const std::set<GlView*>& views, int frame);
		/// Takes every box out of the views.
		void removeFromViews(const std::set<GlView*>& views);

		std::set<GlView*> views;                                  ///< views showing the set
		std::vector<std::vector<std::unique_ptr<GlBox>>> glBoxes; ///< index = frame
	};

	/// Shows a BoundingBoxSet; a view draws the boxes of the set's focused frame. Sets whose box centers share
	/// one z go to 2-D slice views, others to 3-D views.
	class BoundingBoxSetDisplayHandler : public AnnotationSetDisplayHandler<BoundingBoxSet, BoundingBoxSetDisplayInfo>
	{
	public:
		using BoundingBoxSetDisplayInfo = ML::BoundingBoxSetDisplayInfo;

		BoundingBoxSetDisplayHandler();
		~BoundingBoxSetDisplayHandler() override;

		/// False for a set without boxes; otherwise 2-D slice views when planar, 3-D views when not.
		bool canBeShownInView(const Data* data, const GUI::View& view) const override;
	};
} // namespace Quorvane::ML
