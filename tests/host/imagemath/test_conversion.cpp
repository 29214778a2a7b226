#include "TestImages.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <utility>

using namespace Quorvane;
using namespace Quorvane::ImageMath;
using namespace Quorvane::ImageMathTest;

namespace
{
} // namespace

TEST(ImageMathConversion, StoreRulesOfEveryPixelType)
{
	for (const StoreCase& c : storeCases())
	{
		SCOPED_TRACE(pixelTypeName(c.type) + " " + std::to_string(c.value));
		auto img = makeImage(c.type, 1, 1, 1, 1);
		makeArray(*img) = c.value;
		const double got = stored(*img)[0];
		if (std::isnan(c.expected))
			EXPECT_TRUE(std::isnan(got));
		else
			EXPECT_EQ(got, c.expected);
	}
}

TEST(ImageMathConversion, LongRunsStoreByTheSameRule)
{
	// Runs long enough for the vector loops: every case of a type, repeated, in one store.
	for (const PixelType type : {PixelType::Byte, PixelType::UByte, PixelType::Short, PixelType::UShort, PixelType::Int, PixelType::UInt})
	{
		std::vector<double> values, expected;
		for (int k = 0; k < 9; ++k)
			for (const StoreCase& c : storeCases())
				if (c.type == type)
				{
					values.push_back(c.value);
					expected.push_back(c.expected);
				}
		std::vector<uint8_t> buffer(values.size() * pixelTypeSize(type));
		Conversion::storeRange(type, values.data(), values.size(), buffer.data(), 0.0, 1.0, true);
		for (size_t i = 0; i < values.size(); ++i)
			EXPECT_EQ(Conversion::loadOne(type, buffer.data(), i, 0.0, 1.0, true), expected[i]) << pixelTypeName(type) << " " << values[i];
	}
}

TEST(ImageMathConversion, RandomRunsStoreRoundedHalfAwayAndSaturated)
{
	// Random doubles near every integer type's range, halves and NaN among them, against the rule written out:
	// NaN gives 0, values saturate at the type's limits and round half away from zero.
	std::mt19937_64 engine(17);
	for (const PixelType type : {PixelType::Byte, PixelType::UByte, PixelType::Short, PixelType::UShort, PixelType::Int, PixelType::UInt})
	{
		SCOPED_TRACE(pixelTypeName(type));
		const auto [lo, hi] = dispatchPixelType(type,
		                                        [](auto v)
		                                        {
			                                        using T = decltype(v);
			                                        return std::pair<double, double>(std::numeric_limits<T>::lowest(), std::numeric_limits<T>::max());
		                                        });
		std::uniform_real_distribution<double> wide(1.25 * std::min(lo, -hi), 1.25 * hi);
		std::uniform_int_distribution<int> kind(0, 9);
		std::vector<double> values(4099);
		for (double& v : values)
		{
			const int k = kind(engine);
			const double w = wide(engine);
			// Halves, the neighbours of halves, NaN and plain values.
			v = k == 0 ? std::floor(w) + 0.5 : k == 1 ? std::nextafter(std::floor(w) + 0.5, engine() % 2 ? HUGE_VAL : -HUGE_VAL)
			    : k == 2 ? std::numeric_limits<double>::quiet_NaN() : w;
		}
		std::vector<uint8_t> buffer(values.size() * pixelTypeSize(type));
		Conversion::storeRange(type, values.data(), values.size(), buffer.data(), 0.0, 1.0, true);
		for (size_t i = 0; i < values.size(); ++i)
		{
			const double v = values[i];
			const double expected = std::isnan(v) ? 0.0 : std::min(hi, std::max(lo, std::round(v)));
			ASSERT_EQ(Conversion::loadOne(type, buffer.data(), i, 0.0, 1.0, true), expected) << "value " << v;
		}
	}
}

TEST(ImageMathConversion, NegativeZeroStoresPositiveZero)
{
	for (PixelType t : {PixelType::Float, PixelType::Double})
		for (bool raw : {false, true})
		{
			auto img = makeImage(t, 1, 1, 1, 1, {}, 0.0, -1.0); // a negative scale maps +0 to -0 as well
			makeArray(*img, raw) = -0.0;
			const double got = stored(*img)[0];
			EXPECT_EQ(got, 0.0);
			EXPECT_FALSE(std::signbit(got)) << pixelTypeName(t) << " raw " << raw;
		}
}

TEST(ImageMathConversion, ShiftAndScaleOnReadAndStoreUnlessRaw)
{
	// stored = (value + shift) * scale: with shift 10 and scale 2, stored 30 is the value 5.
	for (PixelType t : {PixelType::Byte, PixelType::UByte, PixelType::Short, PixelType::UShort, PixelType::Int, PixelType::UInt,
	                    PixelType::Float, PixelType::Double})
	{
		SCOPED_TRACE(pixelTypeName(t));
		auto mapped = makeImage(t, 1, 1, 1, 1, {30}, 10.0, 2.0);
		EXPECT_EQ(Array<SharedImage>(*mapped).valueAt(0), 5.0);
		EXPECT_EQ(Array<SharedImage>(*mapped, true).valueAt(0), 30.0);

		makeArray(*mapped) = 6.0;
		EXPECT_EQ(stored(*mapped)[0], 32.0);
		makeArray(*mapped, true) = 6.0;
		EXPECT_EQ(stored(*mapped)[0], 6.0);
		// A raw target still rounds for integer types.
		makeArray(*mapped, true) = 6.5;
		EXPECT_EQ(stored(*mapped)[0], t == PixelType::Float || t == PixelType::Double ? 6.5 : 7.0);
	}
}

TEST(ImageMathConversion, CopyBetweenMappingsKeepsIntensities)
{
	auto src = makeImage(PixelType::Short, 3, 1, 1, 1, {0, -200, 50}, 1024.0, 1.0); // values -1024, -1224, -974
	auto dst = makeImage(PixelType::Float, 3, 1, 1, 1, {}, 0.0, 0.5);
	makeArray(*dst) = Array<SharedImage>(*src);
	EXPECT_EQ(stored(*dst), (std::vector<double>{-512, -612, -487}));
}

// The two faults that earlier descriptions of the store rule kept: 8- and 16-bit stores that kept only
// the low bits of the value, and operands read as the target's pixel type whatever their own.
TEST(ImageMathConversion, MendedSaturationAndOperandTypes)
{
	auto a = makeImage(PixelType::UByte, 2, 1, 1, 1, {250, 3});
	auto b = makeImage(PixelType::Short, 2, 1, 1, 1, {10, -300});
	auto out = makeImage(PixelType::UByte, 2, 1, 1, 1);
	makeArray(*out) = Array<SharedImage>(*a) + Array<SharedImage>(*b);
	EXPECT_EQ(stored(*out), (std::vector<double>{255, 0})); // not 4 and 215

	auto wide = makeImage(PixelType::Float, 2, 1, 1, 1, {1.5e6, -7.25});
	auto narrow = makeImage(PixelType::Short, 2, 1, 1, 1);
	makeArray(*narrow) = Array<SharedImage>(*wide);
	EXPECT_EQ(stored(*narrow), (std::vector<double>{32767, -7}));
}

TEST(ImageMathConversion, HalfAwayRoundingMatchesStdRound)
{
	std::mt19937_64 rng(3);
	std::uniform_real_distribution<double> dist(-5e9, 5e9);
	for (int i = 0; i < 100000; ++i)
	{
		const double v = i % 2 ? dist(rng) : std::floor(dist(rng)) + 0.5;
		ASSERT_EQ(Conversion::roundHalfAway(v), std::round(v)) << v;
	}
	for (double v : {0.5, -0.5, 1.5, 2.5, 0.49999999999999994, -0.49999999999999994, 4503599627370495.5, 2147483647.5})
		EXPECT_EQ(Conversion::roundHalfAway(v), std::round(v)) << v;
}

TEST(ImageMathConversion, CastNodeConversions)
{
	auto img = makeImage(PixelType::Double, 5, 1, 1, 1, {2.7, -2.7, 1e10, NaN, 0.1});
	Array<SharedImage> a(*img);
	EXPECT_EQ(cast<int>(a).valueAt(0), 2.0); // truncation toward zero
	EXPECT_EQ(cast<int>(a).valueAt(1), -2.0);
	EXPECT_EQ(cast<int16_t>(a).valueAt(2), 32767.0); // saturation
	EXPECT_EQ(cast<uint8_t>(a).valueAt(1), 0.0);
	EXPECT_EQ(cast<int>(a).valueAt(3), 0.0);
	EXPECT_EQ(cast<float>(a).valueAt(4), double(0.1f));
	EXPECT_EQ(cast<bool>(a).valueAt(3), 1.0); // NaN is not zero
	EXPECT_EQ(cast<bool>(a * 0.0).valueAt(0), 0.0);
}
