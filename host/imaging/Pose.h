#pragma once

#include <Eigen/Core>

namespace Quorvane
{
	/// Conversions between rotation matrices and angles.
	namespace Pose
	{
		/// The rotation Rz(γ)·Ry(β)·Rx(α) of the angles (α, β, γ) in degrees about x, y and z, right-handed
		/// (a positive angle turns the next axis towards the one after it: x towards y about z). Multiples
		/// of 90 degrees give exact matrices of 0 and ±1.
		Eigen::Matrix3d eulerToMat(const Eigen::Vector3d& degrees);

		/// Cosine and sine of an angle in degrees, exact at multiples of 90.
		Eigen::Vector2d cosSinDegrees(double degrees);
	} // namespace Pose
} // namespace Quorvane
