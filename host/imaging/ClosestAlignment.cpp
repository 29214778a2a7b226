#include "host/imaging/ClosestAlignment.h"

#include <Eigen/LU>

#include <algorithm>
#include <array>
#include <limits>

namespace Quorvane
{
	Eigen::Matrix3d Math::findClosestAlignment(const Eigen::Matrix3d& r, const Eigen::Matrix3d& d)
	{
		Eigen::Matrix3d unit = r;
		for (int c = 0; c < 3; ++c)
			if (const double n = unit.col(c).norm(); n > 0.0)
				unit.col(c) /= n;
		// ‖R·Aᵀ − D‖² = ‖R‖² + 3 − 2·⟨DᵀR, A⟩ for a signed permutation A (A⁻¹ = Aᵀ): maximise ⟨DᵀR, A⟩.
		const Eigen::Matrix3d score = d.transpose() * unit;
		const double handedness = score.determinant() < 0.0 ? -1.0 : 1.0;
		std::array<int, 3> perm = {0, 1, 2};
		Eigen::Matrix3d best = Eigen::Matrix3d::Identity();
		double bestScore = -std::numeric_limits<double>::infinity();
		do
		{
			for (int signs = 0; signs < 8; ++signs)
			{
				Eigen::Matrix3d a = Eigen::Matrix3d::Zero();
				for (int c = 0; c < 3; ++c)
					a(perm[size_t(c)], c) = (signs >> c) & 1 ? -1.0 : 1.0;
				if (a.determinant() != handedness)
					continue;
				const double s = score.cwiseProduct(a).sum();
				if (s > bestScore)
				{
					bestScore = s;
					best = a;
				}
			}
		} while (std::next_permutation(perm.begin(), perm.end()));
		return best;
	}
} // namespace Quorvane
