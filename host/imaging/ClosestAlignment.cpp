/*
 * Tries all 48 signed axis permutations, six orders times eight sign patterns, and returns the one
 * with the smallest squared residual; input containing NaN never passes the comparison and yields
 * the identity.
 */
#include "host/imaging/ClosestAlignment.h"

#include <algorithm>
#include <array>
#include <limits>

namespace Quorvane::Math
{
	Eigen::Matrix3d findClosestAlignment(const Eigen::Matrix3d& r, const Eigen::Matrix3d& d)
	{
		// Every signed permutation A is tried: R·Aᵀ (Aᵀ = A⁻¹) against D, the closest kept.
		std::array<int, 3> perm = {0, 1, 2};
		Eigen::Matrix3d best = Eigen::Matrix3d::Identity();
		double bestDistance = std::numeric_limits<double>::infinity();
		do
		{
			for (int signs = 0; signs < 8; ++signs)
			{
				Eigen::Matrix3d a = Eigen::Matrix3d::Zero();
				// Bit `row` of signs negates that row: signs = 5 negates rows 0 and 2.
				for (int row = 0; row < 3; ++row)
					a(row, perm[size_t(row)]) = (signs >> row) & 1 ? -1.0 : 1.0;
				const double distance = (r * a.transpose() - d).squaredNorm();
				if (distance < bestDistance - 1e-12)
				{
					bestDistance = distance;
					best = a;
				}
			}
		} while (std::next_permutation(perm.begin(), perm.end()));
		return best;
	}
} // namespace Quorvane::Math
