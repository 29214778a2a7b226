#pragma once

#include <Eigen/Core>

#include <cstdint>
#include <vector>

namespace Quorvane::MeshIo
{
	/// A surface as a mesh file lists it, before it becomes a Mesh (MeshFile checks and builds it, whatever the format).
	struct PolygonSurface
	{
		std::vector<Eigen::Vector3d> points;
		/// Per polygon its point count, then that many point indices.
		std::vector<int64_t> polygons;
		uint64_t polygonCount = 0;
		/// One value per point and per polygon, or none: what may be vertex and face labels.
		std::vector<double> pointValues;
		std::vector<double> polygonValues;
	};
} // namespace Quorvane::MeshIo
