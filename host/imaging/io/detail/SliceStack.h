#pragma once

// How the slices of a DICOM series, single-frame files or the frames of a multi-frame file, lie as one volume: one
// check for both, on their positions alone. Only for Dicom.cpp and its tests.

#include <Eigen/Core>

#include <string>
#include <vector>

namespace Quorvane::ImageIo
{
	/// Slices stacked along the normal of their plane.
	struct SliceStack
	{
		/// The slices in ascending position along the normal (indices into the positions given).
		std::vector<size_t> order;
		/// The distance between neighbours; 0 for a single slice.
		double spacing = 0.0;
	};

	/// The tolerance of a stack of this slice spacing: a hundredth of it, and at least a thousandth of a millimetre.
	double sliceStackTolerance(double spacing);

	/// The stack of slices at `positions` (each one's first pixel) along `normal` (of unit length), or why they are
	/// none, as std::invalid_argument whose text follows a file's name ("its slices are not evenly spaced ..."): a
	/// position beyond finite coordinates, two slices at one place, gaps that differ, or a slice that lies off its
	/// place in the evenly spaced stack from the first slice to the last, beside the normal (a tilted acquisition) or
	/// along it (gaps that drift), by more than sliceStackTolerance. `noun` is what a slice is called ("slice",
	/// "frame"), `names` names each one ("'a.dcm'", "3"); two at one place are named in the order given.
	SliceStack stackSlices(const std::vector<Eigen::Vector3d>& positions, const Eigen::Vector3d& normal, const std::string& noun,
	                       const std::vector<std::string>& names);
} // namespace Quorvane::ImageIo
