#pragma once

#include <Eigen/Core>

#include <string>
#include <vector>

namespace Quorvane
{
	class ImageDescriptor;
	class SharedImage;

	/// Whether two grids lie in one place, and how they differ where they do not. Spacings and positions are
	/// compared within a hundredth of the smallest spacing of the two: where a grid's far edge and voxel 0 lie
	/// closer than that, the grids are one. Float rounding of a file's geometry (single precision in NIfTI, a
	/// matrix made again from it) stays far below that, and no real difference does.
	namespace Grids
	{
		/// How the grid of `second` differs from that of `first`, one part each in this order, as "<part> <first's>
		/// against <second's>": "size 4 x 4 x 2 against 6 x 6 x 2", "spacing 1 x 1 x 1 mm against 2 x 2 x 2 mm",
		/// "origin (0, 0, 0) against (-2, 0, 0)" (the world position of voxel 0), "axes RAS against LAS" (the
		/// anatomical directions in which the indices grow, their vectors where those letters are alike). Empty
		/// when they share a grid.
		std::vector<std::string> differences(const SharedImage& first, const SharedImage& second);

		/// Whether the two frames share a grid (no difference above).
		bool same(const SharedImage& first, const SharedImage& second);

		/// Whether two world-to-image matrices (image coordinates centred on the extent, as SharedImage::matrix holds
		/// them) put every corner of both grids within the tolerance of each other.
		bool samePlacement(const Eigen::Matrix4d& first, const ImageDescriptor& firstGrid, const Eigen::Matrix4d& second,
		                   const ImageDescriptor& secondGrid);
	} // namespace Grids
} // namespace Quorvane
