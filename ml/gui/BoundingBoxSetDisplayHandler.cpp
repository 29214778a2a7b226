/*
 * Builds the outlined GL boxes of a box set and decides which kind of view may draw them. The
 * constructor makes all boxes once, grouped by frame; later a frame change adds the boxes a view
 * still lacks and otherwise only switches visibility. The info owns the boxes while views get raw
 * pointers, so removeFromViews has to run while the boxes still exist.
 */
#include "ml/gui/BoundingBoxSetDisplayHandler.h"

#include "host/gui/UniqueColors.h"
#include "ml/gui/ViewKind.h"

#include <cmath>
#include <limits>

namespace Quorvane::ML
{
	namespace
	{
		/// The center of the first box of the last non-empty channel, or null for a set without boxes.
		const Box* referenceBox(const BoundingBoxSet& set)
		{
			// Each non-empty channel overwrites the result: with channels of 2, 0 and 1 boxes it
			// ends as the box of the third. The pointer goes into the set and holds only while its
			// boxes stay unchanged.
			const Box* reference = nullptr;
			for (const auto& frame : set.boxes)
				for (const auto& channel : frame)
					if (!channel.empty())
						reference = &channel.front();
			return reference;
		}
	} // namespace

	BoundingBoxSetDisplayInfo::BoundingBoxSetDisplayInfo(const BoundingBoxSet* set)
	{
		// Without a box glBoxes stays empty, and the other methods then loop over nothing.
		if (!set || !referenceBox(*set))
			return;
		static const std::vector<Eigen::Vector3d> palette = Math::generateUniqueColors(255, true);
		for (const auto& frame : set->boxes)
		{
			std::vector<std::unique_ptr<GlBox>> frameBoxes;
			for (size_t c = 0; c < frame.size(); ++c)
			{
				// Channels beyond the palette reuse its colours.
				const Eigen::Vector3d rgb = palette[c % palette.size()];
				const Eigen::Vector4f rgba(static_cast<float>(rgb.x()), static_cast<float>(rgb.y()), static_cast<float>(rgb.z()), 1.0f);
				for (const Box& box : frame[c])
				{
					auto gl = std::make_unique<GlBox>();
					// The mesh takes two opposite corners: a center of 10 and an extent of 4 on an
					// axis give 8 to 12.
					gl->createMesh(box.center - box.extent * 0.5, box.center + box.extent * 0.5, Eigen::Matrix3d::Identity());
					gl->setColor(rgb);
					gl->setColor(rgba);
					gl->setCrossSectionColor(rgba);
					gl->setLineWidth(2.0);
					gl->setCrossSectionLineWidth(2.0);
					gl->setLineColor(rgba);
					gl->setDrawEdges(true);
					gl->setRenderMode(GlMesh::Outline);
					frameBoxes.push_back(std::move(gl));
				}
			}
			// Frames without boxes are pushed too, so that the index stays the frame number.
			glBoxes.push_back(std::move(frameBoxes));
		}
	}

	void BoundingBoxSetDisplayInfo::updateViews(const std::set<GlView*>& views, int frame)
	{
		const int frames = static_cast<int>(glBoxes.size());
		for (GlView* view : views)
		{
			bool missing = frame == -1;
			if (frame >= 0 && frame < frames)
				for (const auto& box : glBoxes[frame])
					missing = missing || !view->contains(box.get());
			if (missing)
				addToViews({view}, frame);
		}
		// Visibility is set on the box, not per view, so the views showing the set follow one
		// frame. With -1 or a frame past the end no index matches and every box is hidden.
		for (int i = 0; i < frames; ++i)
			for (const auto& box : glBoxes[i])
				box->setVisible(i == frame);
	}

	void BoundingBoxSetDisplayInfo::addToViews(const std::set<GlView*>& views, int frame)
	{
		const int frames = static_cast<int>(glBoxes.size());
		for (GlView* view : views)
			for (int i = 0; i < frames; ++i)
				if (frame == -1 || frame == i)
					for (const auto& box : glBoxes[i])
						if (box)
							view->addObject(box.get());
	}

	void BoundingBoxSetDisplayInfo::removeFromViews(const std::set<GlView*>& views)
	{
		for (GlView* view : views)
			for (const auto& frame : glBoxes)
				for (const auto& box : frame)
					if (box)
						view->removeObject(box.get());
	}

	BoundingBoxSetDisplayHandler::BoundingBoxSetDisplayHandler() = default;
	BoundingBoxSetDisplayHandler::~BoundingBoxSetDisplayHandler() = default;

	bool BoundingBoxSetDisplayHandler::canBeShownInView(const Data* data, const GUI::View& view) const
	{
		const auto* set = dynamic_cast<const BoundingBoxSet*>(data);
		const Box* reference = set ? referenceBox(*set) : nullptr;
		if (!reference)
			return false;
		// Only the centers count; extents are ignored.
		bool planar = true;
		// The tolerance is about 2.2e-16, so centers at z 5.0 and 5.1 make the set non-planar; a
		// single box counts as planar.
		for (const auto& frame : set->boxes)
			for (const auto& channel : frame)
				for (const Box& box : channel)
					if (std::abs(box.center.z() - reference->center.z()) > std::numeric_limits<double>::epsilon())
						planar = false;
		switch (viewKind(view))
		{
		case ViewKind::Slice2D:
			return planar;
		case ViewKind::Slice3D:
		case ViewKind::Volume:
			return !planar;
		case ViewKind::None:
			break;
		}
		return false;
	}
} // namespace Quorvane::ML
