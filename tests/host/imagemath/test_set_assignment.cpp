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
