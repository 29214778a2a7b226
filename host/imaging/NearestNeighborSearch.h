#pragma once

#include <Eigen/Core>

#include <vector>

namespace Quorvane
{
	/// k-nearest-neighbour queries among a set of 3-D points, answered by a k-d tree (nanoflann).
	class NearestNeighborSearch
	{
	public:
		/// For every point, the indices of its k nearest points (Euclidean), the point itself included: entry
		/// [j][i] is the index of the j-th nearest point of point i (rank 0 is the nearest). Points at equal
		/// distance come in an unspecified order. False, with an empty table, when k is below 1 or above the
		/// number of points.
		bool findNearestNeighbors(const std::vector<Eigen::Vector3d>& points, int k, std::vector<std::vector<int>>& neighbors) const;
	};
} // namespace Quorvane
