#pragma once

#include "ml/data/RegionOfInterest.h"

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace Quorvane::ML::Patching
{
	/// Regions that form a Cartesian grid: every combination of one interval per axis, each exactly once, as
	/// SplitIntoPatches plans them. A sum over the cells of per-pixel terms that are products of per-axis
	/// factors (weight maps, hit counts) is then the product of one sum per axis, so it needs no volume.
	class PatchGrid
	{
	public:
		/// The grid the regions form; nothing when they form none (a region twice, a combination missing, or
		/// no region at all).
		static std::optional<PatchGrid> of(const std::vector<RegionOfInterest>& regions);

		/// The number of cells, which is the number of regions the grid was made of.
		size_t size() const;
		/// The cell of a region, or -1 when the region is no cell of the grid.
		int64_t cellOf(const RegionOfInterest& roi) const;
		RegionOfInterest region(int64_t cell) const;

		/// The per-axis sum along `axis` of a frame `length` pixels long: at pixel i, the sum over the intervals
		/// of the axis that cover i of factor(interval's length)[i - interval's offset]. Parts of intervals
		/// outside [0, length) are left out.
		std::vector<double> axisSum(int axis, int length, const std::function<std::vector<float>(int)>& factor) const;

	private:
		struct Interval
		{
			int offset = 0;
			int size = 0;
			bool operator<(const Interval& o) const { return offset != o.offset ? offset < o.offset : size < o.size; }
			bool operator==(const Interval& o) const { return offset == o.offset && size == o.size; }
		};

		int64_t indexOf(int axis, const Interval& interval) const;

		std::array<std::vector<Interval>, 3> m_intervals;
	};
} // namespace Quorvane::ML::Patching
