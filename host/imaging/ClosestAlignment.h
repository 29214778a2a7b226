#pragma once

#include <Eigen/Core>

namespace Quorvane::Math
{
	/// The axis alignment A (a signed permutation: each column one unit axis vector, each row one non-zero) that
	/// brings R·A⁻¹ closest to D in the Frobenius norm; for orthonormal R that is the A maximising
	/// Σ A_ij (Dᵀ·R)_ij. Ties go to the first permutation in lexicographic order, then to positive signs.
	Eigen::Matrix3d findClosestAlignment(const Eigen::Matrix3d& r, const Eigen::Matrix3d& d);
} // namespace Quorvane::Math
