/*
 * Turns a keypoint set into point clouds, wraps each in a GL object and picks the kind of view
 * that may draw them. The clouds are built once and their index is used as the frame number; a
 * frame change adds the cloud to a view that lacks it and then toggles visibility. The GL objects
 * are built on pointers to the point clouds, so the info keeps both together.
 */
#include "ml/gui/KeypointSetDisplayHandler.h"

#include "ml/gui/ViewKind.h"

#include <cmath>
#include <limits>

namespace Quorvane::ML
{
	KeypointSetDisplayInfo::KeypointSetDisplayInfo(const KeypointSet* set)
	{
		if (!set)
			return;
		// The reference z is the first point of the last non-empty channel.
		const Eigen::Vector3d* reference = nullptr;
		for (const auto& frame : set->points)
			for (const auto& channel : frame)
				if (!channel.empty())
					reference = &channel.front();
		if (!reference)
			return;

		planar = true;
		for (const auto& frame : set->points)
			for (const auto& channel : frame)
				for (const auto& p : channel)
					if (std::abs(p.z() - reference->z()) > std::numeric_limits<double>::epsilon())
						planar = false;

		for (PointCloud& cloud : KeypointSet::keypointsToPointClouds(*set))
			pointClouds.push_back(std::make_unique<PointCloud>(std::move(cloud)));
		for (const auto& cloud : pointClouds)
		{
			// Colours follow the channel labels, so per-point colours and normals are dropped.
			cloud->setColors({});
			cloud->setNormals({});
			// The GL object gets a plain pointer while pointClouds keeps ownership; the separate
			// heap allocation keeps that address fixed even if the vector reallocates.
			auto gl = std::make_unique<GlPointCloud>(cloud.get(), planar);
			gl->setMaterialMode(GlPointCloud::LabelColors);
			gl->setPointSize(20.0);
			glPointClouds.push_back(std::move(gl));
		}
	}

	KeypointSetDisplayInfo::~KeypointSetDisplayInfo()
	{
		// The GL objects go first, as each was built on a pointer to a cloud that the next line
		// frees.
		glPointClouds.clear();
		pointClouds.clear();
	}

	void KeypointSetDisplayInfo::updateViews(const std::set<GlView*>& views, int frame)
	{
		const int frames = static_cast<int>(glPointClouds.size());
		for (GlView* view : views)
		{
			// The range test has to come before the index: with 3 clouds, frame 5 counts as not
			// missing, and the loop below then hides all three.
			const bool missing = frame == -1 || (frame >= 0 && frame < frames && !view->contains(glPointClouds[frame].get()));
			if (missing)
				addToViews({view}, frame);
		}
		for (int i = 0; i < frames; ++i)
			glPointClouds[i]->setVisible(i == frame);
	}

	void KeypointSetDisplayInfo::addToViews(const std::set<GlView*>& views, int frame)
	{
		const int frames = static_cast<int>(glPointClouds.size());
		for (GlView* view : views)
			for (int i = 0; i < frames; ++i)
				if ((frame == -1 || frame == i) && glPointClouds[i])
					view->addObject(glPointClouds[i].get());
	}

	void KeypointSetDisplayInfo::removeFromViews(const std::set<GlView*>& views)
	{
		for (GlView* view : views)
			for (const auto& cloud : glPointClouds)
				if (cloud)
					view->removeObject(cloud.get());
	}

	KeypointSetDisplayHandler::KeypointSetDisplayHandler() = default;
	KeypointSetDisplayHandler::~KeypointSetDisplayHandler() = default;

	bool KeypointSetDisplayHandler::canBeShownInView(const Data* data, const GUI::View& view) const
	{
		const auto* set = dynamic_cast<const KeypointSet*>(data);
		if (!set)
			return false;
		// The set itself judges where it fits; the planar flag of the display info plays no part
		// here.
		const auto [in2D, in3D] = set->canBeShownIn2D3D();
		switch (viewKind(view))
		{
		case ViewKind::Slice2D:
			return in2D;
		case ViewKind::Slice3D:
		case ViewKind::Volume:
			return in3D;
		case ViewKind::None:
			break;
		}
		return false;
	}
} // namespace Quorvane::ML
