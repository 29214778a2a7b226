/*
 * Plants a known minimum and maximum in random images of the 8- and 16-bit integer types and
 * compares storedExtremes with a plain search of the same values, at several thread counts.
 */
#include "TestImages.h"

#include "host/imagemath/StoredExtremes.h"

#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <random>

using namespace Quorvane;
using namespace Quorvane::ImageMathTest;

TEST(ImageMathStoredExtremes, SmallestAndLargestStoredValueOnAnyThreadCount)
{
	const struct
	{
		PixelType type;
		double lowest, highest;
	} rows[] = {{PixelType::Byte, -128, 127}, {PixelType::UByte, 0, 255}, {PixelType::Short, -32768, 32767}, {PixelType::UShort, 0, 65535}};
	std::mt19937 rng(3);
	for (const auto& r : rows)
	{
		SCOPED_TRACE(pixelTypeName(r.type));
		// Large enough to be split among threads; the extremes sit at the ends and in the middle of the values.
		const int w = 128, h = 96, d = 50, c = 2;
		// The margin of 10 keeps random values off the planted extremes: Byte draws -118 to 117,
		// while -125 and 126 are planted.
		std::uniform_int_distribution<int> inner(int(r.lowest) + 10, int(r.highest) - 10);
		std::vector<double> values(size_t(w) * h * d * c);
		for (double& v : values)
			v = inner(rng);
		values[values.size() / 2 + 7] = r.lowest + 3;
		// Sitting in the last element, the maximum is missed if the tail of the split is dropped.
		values.back() = r.highest - 1;
		const auto image = makeImage(r.type, w, h, d, c, values, 5.0, -2.0); // shift and scale play no part
		const double lo = *std::min_element(values.begin(), values.end()), hi = *std::max_element(values.begin(), values.end());
		// Restored after the loop so that 8 threads do not carry over into later tests.
		const int before = omp_get_max_threads();
		for (const int threads : {1, 3, 8})
		{
			omp_set_num_threads(threads);
			EXPECT_EQ(ImageMath::storedExtremes(*image->mem()).value(), std::make_pair(lo, hi)) << threads;
		}
		omp_set_num_threads(before);
		// The type's own limits, largest first: the result is still ordered smallest, largest.
		EXPECT_EQ(ImageMath::storedExtremes(*makeImage(r.type, 2, 1, 1, 1, {r.highest, r.lowest})->mem()).value(),
		          std::make_pair(r.lowest, r.highest));
	}
	EXPECT_THROW(ImageMath::storedExtremes(*makeImage(PixelType::Float, 2, 1, 1, 1)->mem()), std::invalid_argument);
	EXPECT_THROW(ImageMath::storedExtremes(*makeImage(PixelType::Int, 2, 1, 1, 1)->mem()), std::invalid_argument);
}
