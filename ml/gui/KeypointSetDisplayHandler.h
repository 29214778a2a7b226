#pragma once

#include "host/gui/GlPointCloud.h"
#include "host/imaging/PointCloud.h"
#include "ml/data/KeypointSet.h"
#include "ml/gui/AnnotationSetDisplayHandler.h"

#include <memory>
#include <set>
#include <vector>

namespace Quorvane::ML
{
	/// The GL objects of one shown KeypointSet: one point cloud per frame.
	struct KeypointSetDisplayInfo
	{
		/// Builds one cloud per frame (material mode 3, point size 20); none when the set has no point.
		explicit KeypointSetDisplayInfo(const KeypointSet* set);
		/// The GL clouds go before the point clouds they draw.
		~KeypointSetDisplayInfo();
		KeypointSetDisplayInfo(const KeypointSetDisplayInfo&) = delete;
		KeypointSetDisplayInfo& operator=(const KeypointSetDisplayInfo&) = delete;

		/// Adds the frame's cloud to each view that lacks it, then shows only that frame's cloud.
		void updateViews(const std::set<GlView*>& views, int frame);
		/// Adds the frame's cloud (every cloud for frame -1) to the views.
		void addToViews(const std::set<GlView*>& views, int frame);
		/// Takes every cloud out of the views.
		void removeFromViews(const std::set<GlView*>& views);

		std::set<GlView*> views;                                  ///< views showing the set
		std::vector<std::unique_ptr<GlPointCloud>> glPointClouds; ///< index = frame
		std::vector<std::unique_ptr<PointCloud>> pointClouds;     ///< index = frame, drawn by glPointClouds
		bool planar = false;                                      ///< every point at one z
	};

	/// Shows a KeypointSet; a view draws the cloud of the set's focused frame. Sets whose points all lie near
	/// z = 0 go to 2-D slice views, others to 3-D views.
	class KeypointSetDisplayHandler : public AnnotationSetDisplayHandler<KeypointSet, KeypointSetDisplayInfo>
	{
	public:
		using KeypointSetDisplayInfo = ML::KeypointSetDisplayInfo;

		KeypointSetDisplayHandler();
		~KeypointSetDisplayHandler() override;

		/// 2-D slice views when the set has no z away from 0, 3-D views (slice or volume) otherwise.
		bool canBeShownInView(const Data* data, const GUI::View& view) const override;
	};
} // namespace Quorvane::ML
