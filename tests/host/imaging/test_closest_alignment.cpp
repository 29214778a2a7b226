#include "host/imaging/ClosestAlignment.h"

#include <Eigen/Geometry>
#include <gtest/gtest.h>

using namespace Quorvane;

namespace
{
	Eigen::Matrix3d turn(double degrees, const Eigen::Vector3d& axis)
	{
		return Eigen::AngleAxisd(degrees * M_PI / 180.0, axis.normalized()).toRotationMatrix();
	}

	Eigen::Matrix3d rows(std::initializer_list<double> v)
	{
		Eigen::Matrix3d m;
		auto it = v.begin();
		for (int r = 0; r < 3; ++r)
			for (int c = 0; c < 3; ++c)
				m(r, c) = *it++;
		return m;
	}
} // namespace

TEST(ClosestAlignment, SignedAxisPermutationNearestToTheOrientation)
{
	const Eigen::Matrix3d identity = Eigen::Matrix3d::Identity();
	const Eigen::Matrix3d zQuarter = rows({0, -1, 0, 1, 0, 0, 0, 0, 1});
	struct Case
	{
		Eigen::Matrix3d r, d, expected;
	};
	const Case cases[] = {
	    {identity, identity, identity},
	    {turn(30, {1, 2, 3}), identity, identity},
	    {turn(80, {0, 0, 1}), identity, zQuarter},
	    {turn(-170, {1, 0, 0}), identity, rows({1, 0, 0, 0, -1, 0, 0, 0, -1})},
	    // Scaling inside the block does not bias the choice.
	    {turn(80, {0, 0, 1}) * Eigen::Vector3d(0.2, 5.0, 1.0).asDiagonal(), identity, zQuarter},
	    // A mirrored orientation stays mirrored.
	    {rows({-1, 0, 0, 0, 1, 0, 0, 0, 1}) * turn(10, {0, 0, 1}), identity, rows({-1, 0, 0, 0, 1, 0, 0, 0, 1})},
	    // R·A⁻¹ closest to D: R near D needs no turn; R near D·Q, Q a quarter turn, needs Q.
	    {zQuarter * turn(5, {0, 1, 0}), zQuarter, identity},
	    {turn(90, {1, 0, 0}) * zQuarter * turn(5, {0, 1, 0}), turn(90, {1, 0, 0}), zQuarter},
	};
	for (const Case& c : cases)
	{
		const Eigen::Matrix3d a = Math::findClosestAlignment(c.r, c.d);
		EXPECT_EQ(a, c.expected) << c.r;
	}
}
