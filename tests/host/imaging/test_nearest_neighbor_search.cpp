/*
 * Compares nearest-neighbour ranks with a hand-made line of points and with a brute-force search,
 * then checks the refused requests. Results are indexed by rank first and by point second, and
 * rank 0 is the point itself.
 */
#include "host/imaging/NearestNeighborSearch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

using namespace Quorvane;

TEST(NearestNeighborSearch, RanksNeighboursByDistance)
{
	// Points on a line at 0, 1, 3, 7: distances from each point are all different.
	const std::vector<Eigen::Vector3d> points = {{0, 0, 0}, {1, 0, 0}, {3, 0, 0}, {7, 0, 0}};
	std::vector<std::vector<int>> nn;
	ASSERT_TRUE(NearestNeighborSearch().findNearestNeighbors(points, 3, nn));
	ASSERT_EQ(nn.size(), 3u);
	EXPECT_EQ(nn[0], (std::vector<int>{0, 1, 2, 3})); // every point is its own nearest
	// For the point at 3, the distances to 1, 0 and 7 are 2, 3 and 4, so ranks 1 and 2 hold
	// indices 1 and 0.
	EXPECT_EQ(nn[1], (std::vector<int>{1, 0, 1, 2}));
	EXPECT_EQ(nn[2], (std::vector<int>{2, 2, 0, 1}));
}

TEST(NearestNeighborSearch, AgreesWithBruteForceOnRandomPoints)
{
	std::mt19937 rng(7);
	std::uniform_real_distribution<double> u(-10.0, 10.0);
	std::vector<Eigen::Vector3d> points(500);
	for (auto& p : points)
		p = {u(rng), u(rng), u(rng)};
	const int k = 6;
	std::vector<std::vector<int>> nn;
	ASSERT_TRUE(NearestNeighborSearch().findNearestNeighbors(points, k, nn));
	for (size_t i = 0; i < points.size(); ++i)
	{
		std::vector<int> order(points.size());
		for (size_t j = 0; j < order.size(); ++j)
			order[j] = int(j);
		// Squared distances give the same order as distances without the square root, and only the
		// first k places need sorting.
		std::partial_sort(order.begin(), order.begin() + k, order.end(), [&](int a, int b)
		                  { return (points[size_t(a)] - points[i]).squaredNorm() < (points[size_t(b)] - points[i]).squaredNorm(); });
		for (int j = 0; j < k; ++j)
			ASSERT_EQ(nn[size_t(j)][i], order[size_t(j)]) << "point " << i << " rank " << j;
	}
}

TEST(NearestNeighborSearch, RefusesImpossibleCounts)
{
	const std::vector<Eigen::Vector3d> points = {{0, 0, 0}, {1, 0, 0}};
	// The list starts filled, so the check below shows that a refused search clears old results.
	std::vector<std::vector<int>> nn{{1}};
	EXPECT_FALSE(NearestNeighborSearch().findNearestNeighbors(points, 3, nn));
	EXPECT_TRUE(nn.empty());
	EXPECT_FALSE(NearestNeighborSearch().findNearestNeighbors(points, 0, nn));
	EXPECT_FALSE(NearestNeighborSearch().findNearestNeighbors({}, 1, nn));
}
