/*
 * Builds rotation matrices from angles in degrees, with cosines and sines from a helper that looks
 * up quarter turns and computes other angles.
 */
#include "host/imaging/Pose.h"

#include <cmath>

namespace Quorvane
{
	Eigen::Vector2d Pose::cosSinDegrees(double degrees)
	{
		const double quarters = degrees / 90.0;
		// Infinity equals its own rounding, so the finite test keeps it from the integer cast.
		if (std::isfinite(quarters) && quarters == std::round(quarters))
		{
			// Quarter turns are exact, so that flips and 90-degree rotations keep integer matrices.
			static const double c[4] = {1.0, 0.0, -1.0, 0.0};
			static const double s[4] = {0.0, 1.0, 0.0, -1.0};
			// Adding 4 lifts a negative remainder into 0 to 3: -90 degrees is -1 quarters, -1 % 4
			// + 4 = 3, hence cosine 0 and sine -1.
			const int q = static_cast<int>(((static_cast<long long>(quarters) % 4) + 4) % 4);
			return {c[q], s[q]};
		}
		const double r = degrees * M_PI / 180.0;
		return {std::cos(r), std::sin(r)};
	}

	Eigen::Matrix3d Pose::eulerToMat(const Eigen::Vector3d& degrees)
	{
		const Eigen::Vector2d x = cosSinDegrees(degrees.x()), y = cosSinDegrees(degrees.y()), z = cosSinDegrees(degrees.z());
		Eigen::Matrix3d rx, ry, rz;
		rx << 1, 0, 0, 0, x[0], -x[1], 0, x[1], x[0];
		ry << y[0], 0, y[1], 0, 1, 0, -y[1], 0, y[0];
		rz << z[0], -z[1], 0, z[1], z[0], 0, 0, 0, 1;
		return rz * ry * rx;
	}
} // namespace Quorvane
