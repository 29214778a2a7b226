/*
 * Builds a k-d tree over the points and asks it for the k nearest of every point, filling a table
 * indexed by rank first and point second. The tree is built before the parallel part and only
 * queried there.
 */
#include "host/imaging/NearestNeighborSearch.h"

#include <nanoflann.hpp>

#include <cstdint>

namespace Quorvane
{
	namespace
	{
		/// The point list as nanoflann's dataset interface.
		struct Cloud
		{
			const std::vector<Eigen::Vector3d>& points;
			size_t kdtree_get_point_count() const { return points.size(); }
			double kdtree_get_pt(size_t i, size_t dim) const { return points[i][int(dim)]; }
			// False makes nanoflann compute the bounding box from the points itself.
			template <typename Box> bool kdtree_get_bbox(Box&) const { return false; }
		};
		using Tree = nanoflann::KDTreeSingleIndexAdaptor<nanoflann::L2_Simple_Adaptor<double, Cloud>, Cloud, 3, uint32_t>;
	} // namespace

	bool NearestNeighborSearch::findNearestNeighbors(const std::vector<Eigen::Vector3d>& points, int k,
	                                                 std::vector<std::vector<int>>& neighbors) const
	{
		neighbors.clear();
		const int64_t n = static_cast<int64_t>(points.size());
		// An empty point list ends here too: any k of 1 or more exceeds n = 0.
		if (k < 1 || k > n)
			return false;
		const Cloud cloud{points};
		Tree tree(3, cloud, nanoflann::KDTreeSingleIndexAdaptorParams(16));
		tree.buildIndex();
		// Sized in full up front, so that the threads write separate elements [j][i] and need no
		// lock.
		neighbors.assign(size_t(k), std::vector<int>(size_t(n)));
#pragma omp parallel
		{
			std::vector<uint32_t> index(static_cast<size_t>(k));
			std::vector<double> distance(static_cast<size_t>(k));
#pragma omp for schedule(static)
			for (int64_t i = 0; i < n; ++i)
			{
				const size_t found = tree.knnSearch(points[size_t(i)].data(), size_t(k), index.data(), distance.data());
				for (size_t j = 0; j < found; ++j)
					neighbors[j][size_t(i)] = int(index[j]);
			}
		}
		return true;
	}
} // namespace Quorvane
