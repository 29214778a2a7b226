#include "TestImages.h"
#include "host/imagemath/VectorMath.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

using namespace Quorvane;
using namespace Quorvane::ImageMath;

namespace
{
	/// Distance in units of the last place of the reference (both finite and normal).
	double ulps(double value, double reference)
	{
		return std::fabs(value - reference) / (std::nextafter(reference, HUGE_VAL) - reference);
	}
} // namespace

TEST(VectorExp, WithinOneUlpAndTheSameFloatsAsTheLibrary)
{
	// Ranges of every part of the reduction: around 0, the values a sigmoid or softmax meets, the whole finite
	// range, and float inputs as the image loops read them.
	std::mt19937_64 rng(7);
	struct Range
	{
		double lo, hi;
	};
	for (const Range& range : {Range{-1e-3, 1e-3}, Range{-1.0, 1.0}, Range{-30.0, 30.0}, Range{-708.0, 709.7}})
	{
		std::uniform_real_distribution<double> draw(range.lo, range.hi);
		for (int i = 0; i < 200000; ++i)
		{
			const double x = i % 2 ? draw(rng) : double(float(draw(rng)));
			const double ours = vectorExp(x), reference = std::exp(x);
			ASSERT_LE(ulps(ours, reference), 1.0) << "x = " << x;
			ASSERT_EQ(float(ours), float(reference)) << "x = " << x;
			ASSERT_EQ(float(1.0 / (1.0 + ours)), float(1.0 / (1.0 + reference))) << "x = " << x;
		}
	}
}

TEST(VectorExp, EdgesOfTheRange)
{
	const double inf = std::numeric_limits<double>::infinity();
	EXPECT_EQ(vectorExp(0.0), 1.0);
	EXPECT_EQ(vectorExp(-0.0), 1.0);
	EXPECT_EQ(vectorExp(inf), inf);
	EXPECT_EQ(vectorExp(-inf), 0.0);
	EXPECT_TRUE(std::isnan(vectorExp(std::numeric_limits<double>::quiet_NaN())));
	EXPECT_TRUE(std::isnan(vectorExp(-std::numeric_limits<double>::quiet_NaN())));
	// The largest finite result and the first infinite one.
	EXPECT_EQ(vectorExp(709.782712893383973096), std::exp(709.782712893383973096));
	EXPECT_TRUE(std::isfinite(vectorExp(709.78)));
	EXPECT_EQ(vectorExp(709.79), inf);
	EXPECT_EQ(vectorExp(1e300), inf);
	// Subnormal results, then 0.
	for (double x : {-708.5, -720.0, -740.0, -745.0})
	{
		EXPECT_GT(vectorExp(x), 0.0) << x;
		EXPECT_LE(std::fabs(vectorExp(x) - std::exp(x)), std::numeric_limits<double>::denorm_min()) << x;
	}
	EXPECT_EQ(vectorExp(-745.2), 0.0);
	EXPECT_EQ(vectorExp(-1e300), 0.0);
}

TEST(VectorExp, IsTheExpOfExpressions)
{
	// Long enough for the vector loops and their remainders.
	std::vector<double> values(601);
	for (size_t i = 0; i < values.size(); ++i)
		values[i] = double(float(double(i) - 300.0) * 0.37f);
	auto image = ImageMathTest::makeImage(PixelType::Float, 601, 1, 1, 1, values);
	const Array<SharedImage> x(*image);
	const std::vector<double> got = ImageMathTest::stored(*exp(x).evaluateIntoImage<double>());
	ASSERT_EQ(got.size(), values.size());
	for (size_t i = 0; i < values.size(); ++i)
		EXPECT_EQ(got[i], vectorExp(values[i])) << values[i];
}
