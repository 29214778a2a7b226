#include "TestImages.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace Quorvane;
using namespace Quorvane::ImageMath;
using namespace Quorvane::ImageMathTest;

namespace
{
	std::unique_ptr<SharedImageSet> makeSet(const std::vector<PixelType>& types, double first = 0.0)
	{
		auto set = std::make_unique<SharedImageSet>();
		for (size_t i = 0; i < types.size(); ++i)
			set->add(makeImage(types[i], 2, 2, 1, 1, ramp(4, 1.0, first + 10.0 * double(i))));
		return set;
	}
} // namespace

TEST(ImageMathSetAssignment, EveryFrameWithItsOwnOperandsAndPixelType)
{
	auto target = makeSet({PixelType::UByte, PixelType::Float, PixelType::Short});
	auto single = makeSet({PixelType::Double}, 0.25);
	auto three = makeSet({PixelType::UShort, PixelType::UShort, PixelType::UShort}, 100.0);

	// A one-frame operand serves every frame; a three-frame one gives frame i to frame i.
	makeArray(*target) = makeArray(*three) - makeArray(*single);
	EXPECT_EQ(stored(*target->get(0)), (std::vector<double>{100, 100, 100, 100})); // 99.75 rounds up
	EXPECT_EQ(stored(*target->get(1)), (std::vector<double>{109.75, 109.75, 109.75, 109.75}));
	EXPECT_EQ(stored(*target->get(2)), (std::vector<double>{120, 120, 120, 120}));

	// Frames outside a selection are left alone; an empty selection selects every frame.
	target->selection().setSelected(1, true);
	makeArray(*target) += 1;
	EXPECT_EQ(stored(*target->get(0))[0], 100.0);
	EXPECT_EQ(stored(*target->get(1))[0], 110.75);
	target->selection().clear();
	makeArray(*target).channel(0) = makeArray(*single);
	EXPECT_EQ(stored(*target->get(2)), (std::vector<double>{0, 1, 2, 3}));

	SharedImageSet empty;
	EXPECT_NO_THROW(makeArray(empty) = makeArray(*single) * 2);
}

TEST(ImageMathSetAssignment, InvalidOperandsAreRejectedBeforeAnyFrameIsWritten)
{
	auto target = makeSet({PixelType::Float, PixelType::Float, PixelType::Float});
	auto two = makeSet({PixelType::Float, PixelType::Float});
	EXPECT_THROW(makeArray(*target) = makeArray(*two) * 2, std::out_of_range);
	EXPECT_EQ(stored(*target->get(0)), ramp(4));

	auto wide = std::make_unique<SharedImageSet>();
	wide->add(makeImage(PixelType::Float, 2, 2, 1, 1));
	wide->add(makeImage(PixelType::Float, 3, 2, 1, 1));
	auto pair = makeSet({PixelType::Float, PixelType::Float});
	EXPECT_THROW(makeArray(*pair) = makeArray(*wide), std::invalid_argument);
	EXPECT_EQ(stored(*pair->get(0)), ramp(4));

	// A frame may read itself, but not a frame that another task writes.
	auto own = makeSet({PixelType::Float, PixelType::Float});
	EXPECT_NO_THROW(makeArray(*own) = makeArray(*own) * 2);
	SharedImageSet crossed;
	crossed.add(own->getShared(1));
	crossed.add(own->getShared(0));
	EXPECT_THROW(makeArray(*own) = makeArray(crossed), std::invalid_argument);
}

TEST(ImageMathSetAssignment, NoiseAndCoordinatesFollowTheFrame)
{
	auto target = makeSet({PixelType::Float, PixelType::Float});
	makeArray(*target) = makeNoise(*target, NoiseType::Uniform, 0.0f, 1.0f, 40);
	for (int i = 0; i < 2; ++i)
	{
		const Noise frameNoise = makeNoise(*target->get(i), NoiseType::Uniform, 0.0f, 1.0f, 40 + i);
		EXPECT_EQ(stored(*target->get(i))[3], double(frameNoise.value(1, 1, 0, 0)));
	}
	EXPECT_NE(stored(*target->get(0)), stored(*target->get(1)));
}

TEST(ImageMathSetAssignment, SetReductionsCombineFrames)
{
	auto set = makeSet({PixelType::UByte, PixelType::Short, PixelType::Float});
	const auto a = makeArray(*set);
	EXPECT_EQ(a.sum()[0], 6.0 + 46.0 + 86.0);
	std::vector<Eigen::Vector4i> at;
	EXPECT_EQ(a.max(&at)[0], 23.0);
	ASSERT_EQ(at.size(), 1u);
	EXPECT_EQ(at[0], Eigen::Vector4i(1, 1, 0, 2)); // the fourth entry names the frame
	EXPECT_EQ((a > 11.5).countNonZero()[0], 2.0 + 4.0);

	// The minimum of the equality of two sets (a convergence test): 1 when all agree, else 0 at the first element
	// that differs, located in its frame.
	auto other = makeSet({PixelType::UByte, PixelType::Short, PixelType::Float});
	EXPECT_EQ((a == makeArray(*other)).min()[0], 1.0);
	static_cast<int16_t*>(other->get(1)->mem()->data())[3] = 99;
	static_cast<float*>(other->get(2)->mem()->data())[0] = 99;
	at.clear();
	EXPECT_EQ((a == makeArray(*other)).min(&at)[0], 0.0);
	ASSERT_EQ(at.size(), 1u);
	EXPECT_EQ(at[0], Eigen::Vector4i(1, 1, 0, 1));
}

TEST(ImageMathSetAssignment, InPlaceProductsAndQuotients)
{
	// x *= s: each frame in its own type; halves go away from zero, intensities through the mapping.
	SharedImageSet x;
	x.add(makeImage(PixelType::Short, 2, 1, 1, 1, {5, -5}));
	x.add(makeImage(PixelType::Short, 1, 1, 1, 1, {1100}, 1000.0, 1.0)); // intensity 100, halved: 50, stored 1050
	x.add(makeImage(PixelType::UByte, 1, 1, 1, 1, {150}));
	SharedImageSet y;
	y.add(makeImage(PixelType::Float, 1, 1, 1, 1, {std::numeric_limits<double>::quiet_NaN()}));
	y.add(makeImage(PixelType::UShort, 1, 1, 1, 1, {7}));
	makeArray(x) *= 0.5;
	EXPECT_EQ(stored(*x.get(0)), (std::vector<double>{3, -3}));
	EXPECT_EQ(stored(*x.get(1)), (std::vector<double>{1050}));
	EXPECT_EQ(stored(*x.get(2)), (std::vector<double>{75}));
	makeArray(x) *= 4.0;
	EXPECT_EQ(stored(*x.get(2)), (std::vector<double>{255})); // 300 saturates

	// x *= y with one frame of y serving every frame of x; a NaN product stores 0 in integers, NaN in floats.
	SharedImageSet three, one;
	for (double v : {1.0, 2.0, 3.0})
		three.add(makeImage(PixelType::Int, 2, 1, 1, 1, {v, -v}));
	one.add(makeImage(PixelType::Float, 2, 1, 1, 1, {10, std::numeric_limits<double>::quiet_NaN()}));
	makeArray(three) *= makeArray(one);
	for (int i = 0; i < 3; ++i)
		EXPECT_EQ(stored(*three.get(i)), (std::vector<double>{10.0 * (i + 1), 0})) << i;
	auto floats = makeImage(PixelType::Float, 1, 1, 1, 1, {2});
	makeArray(*floats) *= makeArray(*y.get(0));
	EXPECT_TRUE(std::isnan(stored(*floats)[0]));

	// x = divideIfNotZero(x, y) in place: 0 where the divisor is 0.
	SharedImageSet q, d;
	q.add(makeImage(PixelType::Short, 3, 1, 1, 1, {9, 9, -9}));
	d.add(makeImage(PixelType::Float, 3, 1, 1, 1, {2, 0, 4}));
	makeArray(q) = divideIfNotZero(makeArray(q), makeArray(d));
	EXPECT_EQ(stored(*q.get(0)), (std::vector<double>{5, 0, -2})); // 4.5 rounds away from zero, -2.25 to -2

	SharedImageSet empty;
	EXPECT_NO_THROW(makeArray(empty) *= 2.0);
}

TEST(ImageMathSetAssignment, InPlaceFloorWithIntAndDoubleBoundsOnEveryPixelType)
{
	// clamp(-1024, 1e30) of the set into itself, values read and written through each image's shift and scale:
	// stored (v + shift) · scale, rounded half away from zero and saturated for integers.
	const struct
	{
		PixelType type;
		double shift, scale;
		std::vector<double> stored, expected;
	} cases[] = {
	    // int16 CT with shift 1024: stored 0 reads -1024 and stays; -200 reads -1224 and becomes stored 0.
	    {PixelType::Short, 1024, 1, {0, -200, 3000, -1024}, {0, 0, 3000, 0}},
	    {PixelType::Byte, 1000, 1, {-128, 127, -30, 5}, {-24, 127, -24, 5}},
	    {PixelType::UByte, 1030, 0.5, {0, 7, 200, 255}, {3, 7, 200, 255}},
	    {PixelType::UShort, 1024, 1, {0, 1, 65535, 2000}, {0, 1, 65535, 2000}},
	    {PixelType::Int, 0, 2, {-4000, -2048, -2049, 10}, {-2048, -2048, -2048, 10}},
	    {PixelType::UInt, 2000, 1, {0, 975, 977, 4000000000.0}, {976, 976, 977, 4000000000.0}},
	    // NaN stays NaN; floats hold their single-precision value.
	    {PixelType::Float, 0, 1, {-1024.5, NaN, 1e20, -3e38}, {-1024, NaN, double(1e20f), -1024}},
	    // The upper bound is a bound too.
	    {PixelType::Double, 0.5, 1, {-2000, -1023.5, 1e300, -1e300}, {-1023.5, -1023.5, 1e30 + 0.5, -1023.5}},
	};
	for (const auto& c : cases)
	{
		SCOPED_TRACE(pixelTypeName(c.type));
		SharedImageSet set;
		set.add(makeImage(c.type, 2, 2, 1, 1, c.stored, c.shift, c.scale));
		auto a = makeArray(set);
		a = a.clamp(-1024, 1e30);
		const std::vector<double> got = stored(*set.get(0));
		for (size_t i = 0; i < got.size(); ++i)
		{
			if (std::isnan(c.expected[i]))
				EXPECT_TRUE(std::isnan(got[i])) << i;
			else
				EXPECT_EQ(got[i], c.expected[i]) << i;
		}
	}

	// Frames outside the selection stay; a one-frame target takes frame 0 of a five-frame expression.
	SharedImageSet five;
	for (int i = 0; i < 5; ++i)
		five.add(makeImage(PixelType::Float, 2, 1, 1, 1, {-2000.0 - i, 5.0}));
	for (int i : {0, 1, 3, 4})
		five.selection().setSelected(i, true);
	auto leaf = makeArray(five);
	leaf = leaf.clamp(-1024, 1e30);
	for (int i = 0; i < 5; ++i)
		EXPECT_EQ(stored(*five.get(i))[0], i == 2 ? -2002.0 : -1024.0) << i;
	SharedImageSet one;
	one.add(makeImage(PixelType::Float, 2, 1, 1, 1));
	five.selection().clear();
	makeArray(one) = makeArray(five) * 2;
	EXPECT_EQ(stored(*one.get(0)), (std::vector<double>{-2048, 10}));

	// 8 slices run in one pass, 9 in parallel: the same results.
	for (int slices : {8, 9})
	{
		std::vector<double> v;
		for (int i = 0; i < 3 * 2 * slices; ++i)
			v.push_back(i % 2 ? -1500.0 + i : 40.0 * i - 1100.0);
		SharedImageSet volume;
		volume.add(makeImage(PixelType::Short, 3, 2, slices, 1, v));
		auto l = makeArray(volume);
		l = l.clamp(-1024, 1e30);
		const std::vector<double> got = stored(*volume.get(0));
		for (size_t i = 0; i < v.size(); ++i)
			EXPECT_EQ(got[i], std::max(v[i], -1024.0)) << slices << " " << i;
	}
}

TEST(ImageMathSetAssignment, WeightedSumOfTwoImagesRoundsHalvesAwayFromZero)
{
	// x · (1 - t) + y · t with single-precision weights, stored in x's pixel type: t = 0.5 on int8.
	auto x = makeImage(PixelType::Byte, 3, 1, 1, 1, {3, 2, -3});
	auto y = makeImage(PixelType::Byte, 3, 1, 1, 1, {4, 3, -4});
	auto blend = makeImage(PixelType::Byte, 3, 1, 1, 1);
	const float t = 0.5f;
	makeArray(*blend) = makeArray(*x) * (1.0f - t) + makeArray(*y) * t;
	EXPECT_EQ(stored(*blend), (std::vector<double>{4, 3, -4}));
	// t = 1/3 in single precision on float: (1 - t) · 0 + t · 3.
	auto fx = makeImage(PixelType::Float, 1, 1, 1, 1, {0});
	auto fy = makeImage(PixelType::Float, 1, 1, 1, 1, {3});
	auto fb = makeImage(PixelType::Float, 1, 1, 1, 1);
	const float third = 1.0f / 3.0f;
	makeArray(*fb) = makeArray(*fx) * (1.0f - third) + makeArray(*fy) * third;
	EXPECT_EQ(stored(*fb)[0], double(float(3.0 * double(third))));
}
