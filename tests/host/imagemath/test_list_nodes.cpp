/*
 * Exercises the expression nodes that take a whole vector of operands: stackChannels lays the
 * operands' channels side by side, while sumOf and fold combine operands channel by channel into
 * one running value. The evaluating tests build tiny images from stored numbers, assign an
 * expression to a target and compare the target's stored numbers with hand-computed ones. An
 * operand is read as stored / scale - shift, and a result is written as (value + shift) · scale,
 * rounded and saturated for integer types. Other tests cover refused operands, the generated GLSL
 * with its device strategy, and updates of one channel through a view.
 */
#include "TestImages.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace Quorvane;
using namespace Quorvane::ImageMath;
using namespace Quorvane::ImageMathTest;

namespace
{
	using View = internal::ChannelSwizzleViewTpl<Array<SharedImage>>;

	/// The running maximum that a later equal or NaN value replaces.
	struct TakeGreater
	{
		// Here a is the value folded so far and b the next operand. A comparison with NaN is
		// false, so a NaN on either side yields b, just as a tie does.
		double operator()(double a, double b) const { return a > b ? a : b; }
		std::string evalString(const std::string& a, const std::string& b) const
		{
			// GLSL's mix with a boolean selector returns its second argument where the selector is
			// true, so b comes first to give a where a > b and b otherwise, ties included.
			return "mix((" + b + "), (" + a + "), greaterThan((" + a + "), (" + b + ")))";
		}
	};
} // namespace

TEST(ImageMathListNodes, StacksTakeEveryChannelOfEveryOperandInOrder)
{
	// Pixels (x = 0, 1) of a 2x1 image: channels listed per pixel.
	auto a = makeImage(PixelType::UByte, 2, 1, 1, 2, {1, 2, 3, 4});
	auto b = makeImage(PixelType::Short, 2, 1, 1, 3, {10, 20, 30, 40, 50, 60}, 0.0, 2.0); // intensities are halves
	auto out = makeImage(PixelType::Float, 2, 1, 1, 4);
	const Array<SharedImage> A(*a), B(*b);
	// Pixel 0 takes 2 from channel 1 of a, then 30 / 2 = 15 and 10 / 2 = 5 from channels 2 and 0
	// of b, then 1 from channel 0 of a.
	makeArray(*out) = stackChannels(std::vector<View>{A.channel(1), B.swizzle({2, 0}), A.channel(0)});
	EXPECT_EQ(stored(*out), (std::vector<double>{2, 15, 5, 1, 4, 30, 20, 3}));

	// Written through a view of the target: the other channels keep their values.
	auto wide = makeImage(PixelType::Int, 2, 1, 1, 5, ramp(10, 1, 100));
	// The swizzle on the left says where each stacked channel lands: the first goes to channel 4,
	// the second to channel 0. Pixel 0 of a is (1, 2), so 100 becomes 2 and 104 becomes 1.
	makeArray(*wide).swizzle({4, 0}) = stackChannels(std::vector<View>{A.channel(0), A.channel(1)});
	EXPECT_EQ(stored(*wide), (std::vector<double>{2, 101, 102, 103, 1, 4, 106, 107, 108, 3}));

	// Set level: frame i of the stack reads frame i of every set.
	SharedImageSet set, tens, target;
	set.add(makeImage(PixelType::Float, 2, 1, 1, 1, {1, 2}));
	set.add(makeImage(PixelType::Float, 2, 1, 1, 1, {3, 4}));
	tens.add(makeImage(PixelType::Float, 2, 1, 1, 1, {10, 20}));
	tens.add(makeImage(PixelType::Float, 2, 1, 1, 1, {30, 40}));
	target.add(makeImage(PixelType::Float, 2, 1, 1, 2));
	target.add(makeImage(PixelType::Float, 2, 1, 1, 2));
	makeArray(target) = stackChannels(std::vector{makeArray(set).channel(0), makeArray(tens).channel(0)});
	EXPECT_EQ(stored(*target.get(0)), (std::vector<double>{1, 10, 2, 20}));
	EXPECT_EQ(stored(*target.get(1)), (std::vector<double>{3, 30, 4, 40}));
}

TEST(ImageMathListNodes, FoldsApplyTheirOperationFromLeftToRight)
{
	// Read the three images by column: pixel 0 folds 1, 3, 2; pixel 1 NaN, 2, 1; pixel 2 5, NaN,
	// 4; pixel 3 -0.0, 0.0, -1.
	auto a = makeImage(PixelType::Float, 4, 1, 1, 1, {1, NaN, 5, -0.0});
	auto b = makeImage(PixelType::Float, 4, 1, 1, 1, {3, 2, NaN, 0.0});
	auto c = makeImage(PixelType::Float, 4, 1, 1, 1, {2, 1, 4, -1});
	const Array<SharedImage> A(*a), B(*b), C(*c);
	const std::vector<Array<SharedImage>> abc{A, B, C};

	auto out = makeImage(PixelType::Double, 4, 1, 1, 1);
	makeArray(*out) = sumOf(abc);
	const auto sums = stored(*out);
	EXPECT_EQ(sums[0], 6);
	EXPECT_TRUE(std::isnan(sums[1]) && std::isnan(sums[2]));
	EXPECT_EQ(sums[3], -1);

	// A NaN is replaced by the next value; a NaN operand replaces what came before.
	makeArray(*out) = fold<TakeGreater>(abc);
	// Pixel 2 shows both NaN rules: 5 > NaN is false, so the running value becomes NaN; NaN > 4 is
	// false too, so 4 takes over.
	EXPECT_EQ(stored(*out)[0], 3);
	EXPECT_EQ(stored(*out)[1], 2);
	EXPECT_EQ(stored(*out)[2], 4);
	EXPECT_EQ(stored(*out)[3], 0.0);
	// The order of operands matters: with b last, pixel 2 folds 5, 4, NaN and ends on the NaN.
	makeArray(*out) = fold<TakeGreater>(std::vector<Array<SharedImage>>{A, C, B});
	EXPECT_TRUE(std::isnan(stored(*out)[2]));

	// Per channel, and a single operand is itself.
	auto two = makeImage(PixelType::UByte, 1, 1, 1, 2, {7, 9});
	auto twoOut = makeImage(PixelType::UByte, 1, 1, 1, 2);
	const Array<SharedImage> T(*two);
	// For channel 0 this is (7 + 7 + 7) / 3 + 9 = 16, for channel 1 (9 + 9 + 9) / 3 + 7 = 16;
	// mixing up channels in either part would show.
	makeArray(*twoOut) = sumOf(std::vector{T, T, T}) / 3 + sumOf(std::vector{T.swizzle({1, 0})});
	EXPECT_EQ(stored(*twoOut), (std::vector<double>{16, 16}));
}

TEST(ImageMathListNodes, OperandsAreCheckedBeforeAnythingIsWritten)
{
	// An empty list is refused when the node is built, with no assignment involved.
	EXPECT_THROW(stackChannels(std::vector<Array<SharedImage>>{}), std::invalid_argument);
	EXPECT_THROW(sumOf(std::vector<Array<SharedImage>>{}), std::invalid_argument);

	auto small = makeImage(PixelType::Float, 2, 1, 1, 1, {1, 2});
	auto large = makeImage(PixelType::Float, 3, 1, 1, 1, {1, 2, 3});
	auto pair = makeImage(PixelType::Float, 2, 1, 1, 2, {1, 2, 3, 4});
	// The 9s are a marker: the comparison at the end of the test fails if one of the refused
	// assignments stored something first.
	auto out = makeImage(PixelType::Float, 2, 1, 1, 2, {9, 9, 9, 9});
	const Array<SharedImage> S(*small), L(*large), P(*pair);
	EXPECT_THROW(makeArray(*out) = stackChannels(std::vector{S, L}), std::invalid_argument);
	// Three one-channel operands make three channels, but the target has two.
	EXPECT_THROW(makeArray(*out) = stackChannels(std::vector{S, S, S}), std::invalid_argument);
	// A fold needs equal channel counts; a one-channel operand is not spread over the two channels
	// of the other.
	EXPECT_THROW(makeArray(*out).channel(0) = sumOf(std::vector{S, P}), std::invalid_argument);
	// The image has channels 0 and 1 only, so index 2 is out of range.
	EXPECT_THROW(makeArray(*out) = stackChannels(std::vector{P.swizzle({0, 2})}), std::invalid_argument);
	EXPECT_EQ(stored(*out), (std::vector<double>{9, 9, 9, 9}));
}

TEST(ImageMathListNodes, GlslTextsAndStrategies)
{
	auto img = makeImage(PixelType::Float, 2, 2, 1, 3);
	auto ints = makeImage(PixelType::Int, 2, 2, 1, 1);
	const Array<SharedImage> A(*img), I(*ints);

	const auto stack = stackChannels(std::vector{A.channel(2), A.swizzle({0, 1})});
	// Each operand is a vec4 cut to its own channel count: .x for the single channel, .xy for the
	// pair, whose swizzle repeats its last channel to fill four components. The trailing 0.0 pads
	// three channels to a vec4.
	EXPECT_EQ(stack.evalString(true), "vec4((((texture(image0, qv_texCoord) / image0_scale - image0_shift)).zzzz).x, "
	                                  "(((texture(image1, qv_texCoord) / image1_scale - image1_shift)).xyyy).xy, 0.0)");
	EXPECT_EQ(stack.imgDesc().channels, 3);
	EXPECT_EQ(stack.deviceStrategy(), Any);
	EXPECT_EQ(stackChannels(std::vector{A, A}).deviceStrategy(), CPU) << "six channels";
	EXPECT_EQ(stackChannels(std::vector{A.channel(0), I.channel(0)}).deviceStrategy(), CPU) << "an operand only the CPU reads";

	const auto sum = sumOf(std::vector{A.channel(0), A.channel(1), A.channel(2)}) / 3;
	// The expression text holds only the name fold0; the statements that compute it come from
	// getVariableDefinitionList, so a shader needs both.
	EXPECT_EQ(sum.evalString(true), "(fold0)/(vec4(scalari0))");
	std::string variables;
	sum.getVariableDefinitionList(variables);
	// The first operand initialises the variable and each later one is added by its own statement,
	// in list order.
	EXPECT_EQ(variables, "vec4 fold0 = ((texture(image0, qv_texCoord) / image0_scale - image0_shift)).xxxx;\n"
	                     "fold0 = (fold0)+(((texture(image1, qv_texCoord) / image1_scale - image1_shift)).yyyy);\n"
	                     "fold0 = (fold0)+(((texture(image2, qv_texCoord) / image2_scale - image2_shift)).zzzz);\n");
	EXPECT_EQ(sum.imgDesc().channels, 1);
	EXPECT_EQ(sum.imgDesc().pixelType, PixelType::Float);
}

TEST(ImageMathListNodes, ChannelUpdatesInEveryPixelType)
{
	// One pixel of two channels; channel 1 is updated from itself and a one-channel operand image, channel 0
	// keeps its value. Stored numbers, computed by hand with the store rule (round half away, saturate).
	const double inf = std::numeric_limits<double>::infinity();
	struct Case
	{
		const char* name;
		PixelType type;
		// Mapping of the target image, which applies to both of its channels.
		double shift, scale;
		double start; // stored value of channel 1
		PixelType operandType;
		// The operand is also given as a stored number; kind 1 uses it directly as an int and
		// ignores the operand image.
		double operand, operandShift, operandScale;
		int kind; // 0 sum, 1 division by the operand as a count, 2 maximum, 3 copy, 4 fill with 0
		double expected;
	};
	// Worked rows: "sums of mapped values" reads 4 / 2 = 2 and 3 - 1 = 2, and stores 4 · 2 = 8.
	// "uint16 division of mapped values" reads 1034 - 1024 = 10, divides to 2.5 and stores 1026.5
	// rounded to 1027. "copy halves round away from zero" reads -3 / 2 = -1.5 and stores -2.
	const Case cases[] = {
	    {"uint8 sum saturates", PixelType::UByte, 0, 1, 200, PixelType::UByte, 100, 0, 1, 0, 255},
	    {"int8 sum saturates", PixelType::Byte, 0, 1, 100, PixelType::Byte, 100, 0, 1, 0, 127},
	    {"int32 sum saturates", PixelType::Int, 0, 1, 2147483647, PixelType::Int, 1, 0, 1, 0, 2147483647},
	    {"uint32 negative sum stores 0", PixelType::UInt, 0, 1, 3, PixelType::Float, -5, 0, 1, 0, 0},
	    {"sums of mapped values", PixelType::Short, 0, 2, 4, PixelType::Short, 3, 1, 1, 0, 8},
	    {"uint8 halves round up", PixelType::UByte, 0, 1, 7, PixelType::Int, 2, 0, 1, 1, 4},
	    {"int8 halves round down", PixelType::Byte, 0, 1, -7, PixelType::Int, 2, 0, 1, 1, -4},
	    {"float quotient", PixelType::Float, 0, 1, 10, PixelType::Int, 4, 0, 1, 1, 2.5},
	    {"division by zero", PixelType::Float, 0, 1, 1, PixelType::Int, 0, 0, 1, 1, inf},
	    {"uint16 division of mapped values", PixelType::UShort, 1024, 1, 1034, PixelType::Int, 4, 0, 1, 1, 1027},
	    {"maximum takes the operand", PixelType::Byte, 0, 1, -3, PixelType::Byte, 2, 0, 1, 2, 2},
	    {"maximum keeps a greater value", PixelType::Double, 0, 1, 2.5, PixelType::Double, 1, 0, 1, 2, 2.5},
	    {"maximum of mapped values", PixelType::UShort, 0, 2, 4, PixelType::UShort, 3, 0, 1, 2, 6},
	    {"copy halves round away from zero", PixelType::Short, 0, 1, 0, PixelType::Short, -3, 0, 2, 3, -2},
	    {"copy into unsigned 32-bit", PixelType::UInt, 0, 1, 0, PixelType::Float, 4294967295.4, 0, 1, 3, 4294967295.0},
	    {"fill stores the mapped 0", PixelType::UShort, 1024, 1, 7, PixelType::UShort, 0, 0, 1, 4, 1024},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.name);
		auto target = makeImage(c.type, 1, 1, 1, 2, {11, c.start}, c.shift, c.scale);
		auto operand = makeImage(c.operandType, 1, 1, 1, 1, {c.operand}, c.operandShift, c.operandScale);
		// A view into the target: assigning to it below writes the pixels of channel 1 rather than
		// rebinding the variable.
		auto acc = makeArray(*target).channel(1);
		const Array<SharedImage> o(*operand);
		switch (c.kind)
		{
		case 0:
			acc += o;
			break;
		case 1:
			// The divisor is an int but the division is not integral: 10 / 4 gives 2.5, and 1 / 0
			// gives infinity.
			acc = acc / static_cast<int>(c.operand);
			break;
		case 2:
			acc = select(acc > o, acc, o);
			break;
		case 3:
			acc = o;
			break;
		default:
			acc = 0;
		}
		const std::vector<double> values = stored(*target);
		// Channel 0 must survive as stored, even where the type has a shift or scale.
		EXPECT_EQ(values[0], 11);
		EXPECT_EQ(values[1], c.expected);
	}
}
