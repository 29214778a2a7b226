#pragma once

#include <Eigen/Core>

namespace Quorvane::Math
{
	/// The axis-aligned orientation A (a signed permutation: each column a signed unit axis vector) for which
	/// R·A⁻¹ comes closest to D in the Frobenius norm, among the orientations of R's handedness relative to D
	/// (so that a rotation stays a rotation). The columns of R are normalised first, so a scaling inside R does
	/// not bias the choice; A itself carries no scaling. Ties go to the first candidate in a fixed order (axis
	/// permutations in lexicographic order, then signs from all positive), which makes the result reproducible.
	Eigen::Matrix3d findClosestAlignment(const Eigen::Matrix3d& r, const Eigen::Matrix3d& d);
} // namespace Quorvane::Math
