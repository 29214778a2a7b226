/*
 * Maps boxes through arbitrary point functions, and computes the bounds and equality of box sets
 * across their frames, channels and boxes.
 */
#include "ml/data/BoundingBoxSet.h"

#include "ml/data/NestedFrames.h"

#include <limits>

namespace Quorvane::ML
{
	Box mapBox(const Box& box, const std::function<Eigen::Vector3d(const Eigen::Vector3d&)>& map)
	{
		// Starting from an inverted infinite box lets the first sample set both limits.
		Eigen::Vector3d lo = Eigen::Vector3d::Constant(std::numeric_limits<double>::infinity());
		Eigen::Vector3d hi = -lo;
		for (int a = -1; a <= 1; ++a)
			for (int b = -1; b <= 1; ++b)
				for (int d = -1; d <= 1; ++d)
				{
					// The factors -1, 0 and 1 per axis give 27 samples; the points between the
					// corners catch bulges of a curved map. A cube of edge 2 at the origin, turned
					// 45 degrees about z, comes out with extent about 2.83 by 2.83 by 2.
					const Eigen::Vector3d offset(a * box.extent.x() / 2, b * box.extent.y() / 2, d * box.extent.z() / 2);
					const Eigen::Vector3d p = map(box.center + offset);
					lo = lo.cwiseMin(p);
					hi = hi.cwiseMax(p);
				}
		return Box{(hi + lo) / 2, hi - lo};
	}

	BoundingBoxSet::BoundingBoxSet(Boxes b)
	    : boxes(std::move(b))
	{
	}

	BoundingBoxSet::BoundingBoxSet(const BoundingBoxSet& other) = default;

	BoundingBoxSet& BoundingBoxSet::operator=(const BoundingBoxSet& other) = default;

	BoundingBoxSet::BoundingBoxSet(BoundingBoxSet&& other) noexcept = default;

	Geometry::AlignedBox BoundingBoxSet::bounds() const
	{
		Geometry::AlignedBox result;
		for (const auto& frame : boxes)
			for (const auto& channel : frame)
				for (const Box& box : channel)
					result.addBox(Geometry::AlignedBox(box.center - box.extent * 0.5, box.center + box.extent * 0.5));
		return result;
	}

	bool BoundingBoxSet::isApprox(const BoundingBoxSet& other) const
	{
		// Eigen's tolerance is relative to the vectors' length, so a center at exactly zero
		// matches only another exact zero.
		return detail::compareFrames(boxes, other.boxes,
		                             [](const Box& a, const Box& b)
		                             { return a.center.isApprox(b.center, 1e-12) && a.extent.isApprox(b.extent, 1e-12); });
	}

	bool BoundingBoxSet::isEqual(const BoundingBoxSet& other) const
	{
		return detail::compareFrames(boxes, other.boxes,
		                             [](const Box& a, const Box& b) { return a.center == b.center && a.extent == b.extent; });
	}
} // namespace Quorvane::ML
