#pragma once

#include <Eigen/Core>

#include <cstdint>
#include <vector>

namespace Quorvane
{
	/// ITK's signed Maurer distance map as DistanceTransformAlgorithm's mode SignedWorld used it, the reference of
	/// the distance tests: for every voxel of a mask (x fastest, 1 inside, with voxels of both kinds) the distance
	/// in world units to the nearest voxel centre of the other kind, less half the smallest spacing, negated
	/// inside. ITK computes in single precision. Only this file's source includes ITK.
	std::vector<float> itkSignedWorldDistances(const std::vector<uint8_t>& mask, const Eigen::Vector3i& dims,
	                                           const Eigen::Vector3d& spacing);

	/// ITK's mask mesh source on the whole mask with one voxel of background around it, as LabelToMeshAlgorithm
	/// ran it before meshing only the mask's box: vertices in pixel coordinates of the mask, and faces.
	struct ItkMaskMesh
	{
		std::vector<Eigen::Vector3d> vertices;
		std::vector<Eigen::Vector3i> faces;
	};
	ItkMaskMesh itkMaskMesh(const std::vector<uint8_t>& mask, const Eigen::Vector3i& dims);
} // namespace Quorvane
