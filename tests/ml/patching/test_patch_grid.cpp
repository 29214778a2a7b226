#include "ml/fixtures/RegionTestUtils.h"
#include "ml/patching/PatchGrid.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>

using namespace Quorvane::ML;
using namespace Quorvane::ML::Patching;
using Quorvane::ML::TestSupport::region;

namespace
{
	/// Every combination of the x and y intervals (offset, size), one slice deep.
	std::vector<RegionOfInterest> combinations(const std::vector<std::pair<int, int>>& xs, const std::vector<std::pair<int, int>>& ys)
	{
		std::vector<RegionOfInterest> out;
		for (const auto& [x, w] : xs)
			for (const auto& [y, h] : ys)
				out.push_back(region({x, y, 0}, {w, h, 1}));
		return out;
	}
} // namespace

TEST(PatchGrid, RecognisesEveryCombinationOnceInAnyOrder)
{
	std::vector<RegionOfInterest> regions = combinations({{0, 4}, {3, 4}, {6, 4}}, {{-2, 5}, {2, 5}});
	std::reverse(regions.begin(), regions.end());
	const auto grid = PatchGrid::of(regions);
	ASSERT_TRUE(grid);
	EXPECT_EQ(grid->size(), 6u);
	// Each region has its own cell, and the cell gives the region back.
	std::vector<int64_t> cells;
	for (const RegionOfInterest& r : regions)
	{
		const int64_t c = grid->cellOf(r);
		ASSERT_GE(c, 0);
		EXPECT_EQ(grid->region(c).offset, r.offset);
		EXPECT_EQ(grid->region(c).size, r.size);
		cells.push_back(c);
	}
	std::sort(cells.begin(), cells.end());
	EXPECT_EQ(std::adjacent_find(cells.begin(), cells.end()), cells.end());
	// Known intervals in an unknown combination are still a cell; an unknown interval is none.
	EXPECT_GE(grid->cellOf(region({6, 2, 0}, {4, 5, 1})), 0);
	EXPECT_EQ(grid->cellOf(region({1, 2, 0}, {4, 5, 1})), -1);
	EXPECT_EQ(grid->cellOf(region({0, 2, 0}, {4, 5, 2})), -1);
}

TEST(PatchGrid, RegionsThatFormNoGrid)
{
	const std::vector<RegionOfInterest> full = combinations({{0, 4}, {3, 4}}, {{0, 4}, {3, 4}});
	std::vector<RegionOfInterest> twice = full;
	twice[3] = twice[0];
	std::vector<RegionOfInterest> missing(full.begin(), full.end() - 1);
	std::vector<RegionOfInterest> resized = full;
	resized[3].size[0] = 5; // a third x interval: 3 x 2 combinations for four regions
	std::vector<RegionOfInterest> extra = full;
	extra.push_back(region({1, 1, 0}, {4, 4, 1}));
	const struct
	{
		const char* what;
		std::vector<RegionOfInterest> regions;
	} cases[] = {{"none", {}},
	             {"a region twice", twice},
	             {"a combination missing", missing},
	             {"an odd size", resized},
	             {"a region off the grid", extra}};
	for (const auto& c : cases)
		EXPECT_FALSE(PatchGrid::of(c.regions)) << c.what;
	EXPECT_TRUE(PatchGrid::of(full));
}

TEST(PatchGrid, AxisSumAddsTheFactorsOfTheIntervalsCoveringEachPixel)
{
	// Intervals (0, 4), (3, 4), (7, 4) on a frame 9 long: the last one reaches 2 past the end, which is left out.
	const auto grid = PatchGrid::of(combinations({{0, 4}, {3, 4}, {7, 4}}, {{0, 1}}));
	ASSERT_TRUE(grid);
	const auto ones = [](int n) { return std::vector<float>(size_t(n), 1.0f); };
	EXPECT_EQ(grid->axisSum(0, 9, ones), (std::vector<double>{1, 1, 1, 2, 1, 1, 1, 1, 1}));
	// Factors 1, 2, 3, 4 along each interval: pixel 3 gets the last of the first and the first of the second.
	const auto ramp = [](int n)
	{
		std::vector<float> f(static_cast<size_t>(n));
		std::iota(f.begin(), f.end(), 1.0f);
		return f;
	};
	EXPECT_EQ(grid->axisSum(0, 9, ramp), (std::vector<double>{1, 2, 3, 4 + 1, 2, 3, 4, 1, 2}));
	EXPECT_EQ(grid->axisSum(1, 3, ones), (std::vector<double>{1, 0, 0}));

	// An interval starting before the frame contributes its part inside it.
	const auto before = PatchGrid::of(combinations({{-2, 4}}, {{0, 1}}));
	ASSERT_TRUE(before);
	EXPECT_EQ(before->axisSum(0, 3, ramp), (std::vector<double>{3, 4, 0}));
}
