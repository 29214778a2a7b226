/*
 * Detects whether a list of regions is a full Cartesian product and, if so, keeps just the
 * distinct intervals of each axis. Those lists stay sorted, which the binary search behind cellOf
 * needs. Cells are numbered with axis 2 running fastest, and cellOf and region must agree on that
 * order.
 */
#include "ml/patching/PatchGrid.h"

#include <algorithm>

namespace Quorvane::ML::Patching
{
	std::optional<PatchGrid> PatchGrid::of(const std::vector<RegionOfInterest>& regions)
	{
		if (regions.empty())
			return std::nullopt;
		PatchGrid grid;
		for (int a = 0; a < 3; ++a)
		{
			std::vector<Interval>& axis = grid.m_intervals[size_t(a)];
			axis.reserve(regions.size());
			for (const RegionOfInterest& r : regions)
				axis.push_back({r.offset[a], r.size[a]});
			std::sort(axis.begin(), axis.end());
			// Removes only neighbouring duplicates, hence the sort before it.
			axis.erase(std::unique(axis.begin(), axis.end()), axis.end());
		}
		// As many regions as combinations, none twice: then every combination is there exactly once.
		size_t cells = 1;
		for (const auto& axis : grid.m_intervals)
		{
			// Dividing keeps the product from overflowing: with 6 regions and 4 cells so far, 6 /
			// 4 = 1, so an axis of two intervals is refused.
			if (axis.size() > regions.size() / cells)
				return std::nullopt;
			cells *= axis.size();
		}
		if (cells != regions.size())
			return std::nullopt;
		std::vector<bool> seen(cells, false);
		for (const RegionOfInterest& r : regions)
		{
			// Never -1 here, since the intervals were collected from these same regions.
			const size_t cell = size_t(grid.cellOf(r));
			if (seen[cell])
				return std::nullopt;
			seen[cell] = true;
		}
		return grid;
	}

	size_t PatchGrid::size() const
	{
		return m_intervals[0].size() * m_intervals[1].size() * m_intervals[2].size();
	}

	int64_t PatchGrid::indexOf(int axis, const Interval& interval) const
	{
		const std::vector<Interval>& v = m_intervals[size_t(axis)];
		const auto it = std::lower_bound(v.begin(), v.end(), interval);
		// The search yields the first interval not less than the one sought, so equality still has
		// to be tested.
		return it != v.end() && *it == interval ? int64_t(it - v.begin()) : -1;
	}

	int64_t PatchGrid::cellOf(const RegionOfInterest& roi) const
	{
		int64_t cell = 0;
		for (int a = 0; a < 3; ++a)
		{
			const int64_t i = indexOf(a, {roi.offset[a], roi.size[a]});
			if (i < 0)
				return -1;
			// With 2, 3 and 4 intervals, indices (1, 2, 3) give 1, then 1 * 3 + 2 = 5, then 5 * 4
			// + 3 = 23.
			cell = cell * int64_t(m_intervals[size_t(a)].size()) + i;
		}
		return cell;
	}

	// Undoes cellOf by peeling off axis 2 first: 23 gives 3, then 2, then 1. The cell must lie in
	// [0, size()).
	RegionOfInterest PatchGrid::region(int64_t cell) const
	{
		RegionOfInterest r;
		for (int a = 2; a >= 0; --a)
		{
			const int64_t n = int64_t(m_intervals[size_t(a)].size());
			const Interval& i = m_intervals[size_t(a)][size_t(cell % n)];
			r.offset[a] = i.offset;
			r.size[a] = i.size;
			cell /= n;
		}
		return r;
	}

	std::vector<double> PatchGrid::axisSum(int axis, int length, const std::function<std::vector<float>(int)>& factor) const
	{
		std::vector<double> sum(size_t(std::max(length, 0)), 0.0);
		for (const Interval& i : m_intervals[size_t(axis)])
		{
			// Must hold at least i.size values. An interval of size 5 at offset -2 adds f[2] to
			// f[4] at pixels 0 to 2.
			const std::vector<float> f = factor(i.size);
			// 64 bits: offsets near the int range must not overflow on the way.
			const int64_t begin = std::max<int64_t>(0, i.offset), end = std::min<int64_t>(length, int64_t(i.offset) + i.size);
			for (int64_t p = begin; p < end; ++p)
				sum[size_t(p)] += double(f[size_t(p - i.offset)]);
		}
		return sum;
	}
} // namespace Quorvane::ML::Patching
