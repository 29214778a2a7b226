#include "TestImages.h"
#include "host/imagemath/ImageMath.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

using namespace Quorvane;
using namespace Quorvane::ImageMath;

TEST(ExpNode, GivesTheLibrarysExpBitForBit)
{
	// Long enough for the vector loops and their remainders; random values over the whole finite range of the
	// results, the edges of the range and the non-finite values.
	std::mt19937_64 engine(11);
	std::uniform_real_distribution<double> wide(-750.0, 712.0), near(-3.0, 3.0);
	std::vector<double> values;
	for (int i = 0; i < 4000; ++i)
		values.push_back(i % 2 ? wide(engine) : near(engine));
	const double inf = std::numeric_limits<double>::infinity();
	for (double edge : {0.0, -0.0, inf, -inf, std::numeric_limits<double>::quiet_NaN(), 709.782712893383973096, 709.79, -745.13,
	                    -745.2, 1e300, -1e300, 1e-300})
		values.push_back(edge);
	auto image = ImageMathTest::makeImage(PixelType::Double, int(values.size()), 1, 1, 1, values);
	const Array<SharedImage> x(*image);
	const std::vector<double> got = ImageMathTest::stored(*exp(x).evaluateIntoImage<double>());
	ASSERT_EQ(got.size(), values.size());
	for (size_t i = 0; i < values.size(); ++i)
	{
		const double reference = std::exp(values[i]);
		EXPECT_EQ(std::memcmp(&got[i], &reference, sizeof reference) == 0 || (std::isnan(got[i]) && std::isnan(reference)), true)
		    << values[i] << ": " << got[i] << " against " << reference;
	}
}
