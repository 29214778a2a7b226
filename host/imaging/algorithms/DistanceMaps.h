#pragma once

#include <Eigen/Core>

#include <cstdint>
#include <vector>

namespace Quorvane
{
	class MemImage;

	/// Kernels of the distance transform and of the algorithms that need only part of a mask.
	namespace DistanceMaps
	{
		/// A box of voxels, lo inclusive and hi exclusive on each axis; empty when an axis has no voxel.
		struct VoxelBox
		{
			Eigen::Vector3i lo = Eigen::Vector3i::Zero();
			Eigen::Vector3i hi = Eigen::Vector3i::Zero();

			bool empty() const { return (hi.array() <= lo.array()).any(); }
			Eigen::Vector3i size() const { return empty() ? Eigen::Vector3i::Zero() : Eigen::Vector3i(hi - lo); }
			int64_t voxels() const { return int64_t(size()[0]) * size()[1] * size()[2]; }
			/// The smallest box holding both; an empty box adds nothing.
			VoxelBox united(const VoxelBox& other) const;
			/// Widened by `margin` voxels on each side and cut to the grid [0, dims).
			VoxelBox grown(int margin, const Eigen::Vector3i& dims) const;
		};

		/// The box of the voxels of a volume whose first channel is not 0; empty when there is none.
		VoxelBox foregroundBox(const MemImage& mask);

		/// The transform's buffers, kept by a caller that computes many maps (one thread's), so that they are
		/// taken back instead of being mapped and zeroed anew each time.
		struct Workspace
		{
			std::vector<uint8_t> inside;
			std::vector<double> toInside, toOutside;
		};

		/// DistanceTransformAlgorithm's mode SignedWorld for the voxels of `region` (inside the volume): the exact
		/// Euclidean world distance from a voxel centre to the nearest voxel centre of the other kind (inside: first
		/// channel not 0), less half the smallest spacing, negated inside; +infinity everywhere without any voxel
		/// inside, -infinity without any outside. Writes region.voxels() floats, x fastest.
		///
		/// The squared distance is ((sx·dx)² + (sy·dy)²) + (sz·dz)² in double for the nearest voxel (d: index
		/// offsets, s: spacing), its square root rounded to float once. The transform runs on the region grown
		/// to hold the box of the inside voxels and one voxel around it, which holds the nearest voxel of the
		/// other kind of every voxel in the region, so any region gets the values of the whole volume's transform.
		/// Linear time: lower envelopes of parabolas along x, y and z (Felzenszwalb and Huttenlocher), the
		/// arithmetic in offsets between voxels only, so results do not depend on the region either. Lines run on
		/// OpenMP threads unless the caller is already in a parallel region; the thread count changes nothing.
		void signedWorldDistances(const MemImage& mask, const VoxelBox& region, float* out, Workspace* workspace = nullptr);
	} // namespace DistanceMaps
} // namespace Quorvane
