#include "TestImages.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace Quorvane;
using namespace Quorvane::ImageMath;
using namespace Quorvane::ImageMathTest;

namespace
{
	const double NaN = std::numeric_limits<double>::quiet_NaN();
}

TEST(ImageMathReduction, PerChannelValuesAndLocations)
{
	// Three pixels in a 3x1 image, two channels: channel 0 (4, -1, -1), channel 1 (NaN, 9, 9).
	auto img = makeImage(PixelType::Double, 3, 1, 1, 2, {4, NaN, -1, 9, -1, 9});
	const Array<SharedImage> a(*img);

	std::vector<Eigen::Vector4i> at{Eigen::Vector4i(7, 7, 7, 7)};
	const Eigen::VectorXd lo = a.min(&at), hi = a.max(&at);
	EXPECT_EQ(lo, Eigen::Vector2d(-1, 9));
	EXPECT_EQ(hi, Eigen::Vector2d(4, 9));
	// Locations are appended, one per channel; ties keep the first pixel.
	ASSERT_EQ(at.size(), 5u);
	EXPECT_EQ(at[1], Eigen::Vector4i(1, 0, 0, 0));
	EXPECT_EQ(at[2], Eigen::Vector4i(1, 0, 0, 0));
	EXPECT_EQ(at[3], Eigen::Vector4i(0, 0, 0, 0));
	EXPECT_EQ(at[4], Eigen::Vector4i(1, 0, 0, 0));

	const Eigen::VectorXd sum = a.sum();
	EXPECT_EQ(sum[0], 2.0);
	EXPECT_TRUE(std::isnan(sum[1]));
	EXPECT_EQ(a.countNonZero(), Eigen::Vector2d(3, 3)); // NaN is not zero
	EXPECT_EQ((a.channel(0) > 0.0).countNonZero()[0], 1.0);
	EXPECT_EQ(makeCoordinates(*img, CoordinateType::Pixel).channel(0).sum()[0], 3.0);
}

TEST(ImageMathReduction, NothingToCount)
{
	auto nan = makeImage(PixelType::Float, 2, 1, 1, 1, {NaN, NaN});
	std::vector<Eigen::Vector4i> at;
	EXPECT_EQ(makeArray(*nan).max(&at)[0], std::numeric_limits<double>::lowest());
	EXPECT_EQ(makeArray(*nan).min()[0], std::numeric_limits<double>::max());
	EXPECT_EQ(at, (std::vector<Eigen::Vector4i>{Eigen::Vector4i(-1, -1, -1, 0)}));

	EXPECT_EQ(makeArray(*nan).block({0, 0, 0}, {0, 1, 1}).sum(), Eigen::VectorXd::Zero(1));
	EXPECT_EQ(Scalar<double>(2.5).sum()[0], 2.5);
}

TEST(ImageMathReduction, LargeSumsAreExactToTheirOrder)
{
	// Integers below 2^53 add exactly whatever the order; the sum of squares checks the double arithmetic.
	auto img = makeImage(PixelType::UShort, 1000, 700, 3, 1);
	uint16_t* p = static_cast<uint16_t*>(img->mem()->data());
	double expected = 0.0, squares = 0.0;
	for (size_t i = 0; i < img->mem()->numberOfElements(); ++i)
	{
		p[i] = uint16_t(i * 7919 % 65536);
		expected += p[i];
		squares += double(p[i]) * double(p[i]);
	}
	const Array<SharedImage> a(*img);
	EXPECT_EQ(a.sum()[0], expected);
	EXPECT_EQ(a.pow2().sum()[0], squares);
	EXPECT_EQ(a.max()[0], 65535.0);
}
