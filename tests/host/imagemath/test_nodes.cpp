/*
 * Checks the single nodes of image expressions on images of a few pixels, mostly by evaluating an
 * expression into a double image and comparing its elements with hand-computed ones. It covers
 * arithmetic and comparison rules with NaN and zero, the finite test, selection, channel views and
 * reductions, and coordinates. The last test asks expressions for their descriptor, image count
 * and device strategy without evaluating them, then checks the error text of an assignment whose
 * sizes differ. Expected lists run pixel by pixel with the channels of a pixel next to each other.
 */
#include "TestImages.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

using namespace Quorvane;
using namespace Quorvane::ImageMath;
using namespace Quorvane::ImageMathTest;

namespace
{
	// NaN equals nothing, itself included, so an expected NaN is tested with isnan. The size check
	// comes first because a fatal assertion leaves this helper before the loop can index past the
	// shorter list; the calling test goes on with its next check.
	void expectValues(const std::vector<double>& got, const std::vector<double>& expected, const std::string& what)
	{
		ASSERT_EQ(got.size(), expected.size()) << what;
		for (size_t i = 0; i < got.size(); ++i)
		{
			if (std::isnan(expected[i]))
				EXPECT_TRUE(std::isnan(got[i])) << what << " element " << i << " is " << got[i];
			else
				EXPECT_DOUBLE_EQ(got[i], expected[i]) << what << " element " << i;
		}
	}

	// Evaluating into double keeps fractions that an operand's own type would round away, such as
	// the 1.5 placed next to a UByte channel further down.
	template <typename E> std::vector<double> evaluate(const E& e)
	{
		return stored(*e.template evaluateIntoImage<double>());
	}

	struct NodeCase
	{
		const char* name;
		// Expressions have a different type for each operator, so each row evaluates its own and
		// hands back plain numbers; that lets one table hold them all.
		std::function<std::vector<double>(const Array<SharedImage>&, const Array<SharedImage>&)> eval;
		std::vector<double> expected;
	};
} // namespace

TEST(ImageMathNodes, ElementRulesOfUnaryAndBinaryNodes)
{
	auto ia = makeImage(PixelType::Float, 4, 1, 1, 1, {3, -2, NaN, 0});
	auto ib = makeImage(PixelType::Short, 4, 1, 1, 1, {2, 4, 1, 0});
	const Array<SharedImage> A(*ia), B(*ib);
	// The operand pairs are (3, 2), (-2, 4), (NaN, 1) and (0, 0). The last tells the divisions
	// apart: 0 / 0 is NaN, while divideIfNotZero gives 0. min keeps its left operand when the
	// comparison involves NaN, hence NaN for min(a, b) but 1 for min(b, a). NaN counts as true in
	// a logical and, since it is not zero.
	const NodeCase cases[] = {
	    {"add", [](auto& a, auto& b) { return evaluate(a + b); }, {5, 2, NaN, 0}},
	    {"minus", [](auto& a, auto& b) { return evaluate(a - b); }, {1, -6, NaN, 0}},
	    {"mult", [](auto& a, auto& b) { return evaluate(a * b); }, {6, -8, NaN, 0}},
	    {"divide", [](auto& a, auto& b) { return evaluate(a / b); }, {1.5, -0.5, NaN, NaN}},
	    {"divideIfNotZero", [](auto& a, auto& b) { return evaluate(a.divideIfNotZero(b)); }, {1.5, -0.5, NaN, 0}},
	    {"min keeps a NaN left operand", [](auto& a, auto& b) { return evaluate(min(a, b)); }, {2, -2, NaN, 0}},
	    {"min with NaN right operand", [](auto& a, auto& b) { return evaluate(min(b, a)); }, {2, -2, 1, 0}},
	    {"max", [](auto& a, auto& b) { return evaluate(max(a, b)); }, {3, 4, NaN, 0}},
	    {"less", [](auto& a, auto& b) { return evaluate(a < b); }, {0, 1, 0, 0}},
	    {"greater", [](auto& a, auto& b) { return evaluate(a > b); }, {1, 0, 0, 0}},
	    {"greaterEqual", [](auto& a, auto& b) { return evaluate(a >= b); }, {1, 0, 0, 1}},
	    {"lessEqual", [](auto& a, auto& b) { return evaluate(a <= b); }, {0, 1, 0, 1}},
	    {"equal", [](auto& a, auto& b) { return evaluate(a == b); }, {0, 0, 0, 1}},
	    {"notEqual", [](auto& a, auto& b) { return evaluate(a != b); }, {1, 1, 1, 0}},
	    {"and", [](auto& a, auto& b) { return evaluate(a && b); }, {1, 1, 1, 0}},
	    {"abs", [](auto& a, auto&) { return evaluate(a.abs()); }, {3, 2, NaN, 0}},
	    {"unary minus", [](auto& a, auto&) { return evaluate(-a); }, {-3, 2, NaN, 0}},
	    {"pow2", [](auto& a, auto&) { return evaluate(pow2(a)); }, {9, 4, NaN, 0}},
	    {"sqrt", [](auto&, auto& b) { return evaluate(sqrt(b)); }, {std::sqrt(2.0), 2, 1, 0}},
	    {"exp", [](auto&, auto& b) { return evaluate(exp(b)); }, {std::exp(2.0), std::exp(4.0), std::exp(1.0), 1}},
	    {"log", [](auto&, auto& b) { return evaluate(log(b)); }, {std::log(2.0), std::log(4.0), 0, -INFINITY}},
	    {"lambda",
	     [](auto& a, auto&)
	     {
		     // The numbers come from the first lambda, 3 · 10 + 1 = 31; the second works on
		     // expression text and has no part in them.
		     return evaluate(unaryLambda(
		         a, [](double v) { return v * 10 + 1; }, [](const std::string& s) { return s; }));
	     },
	     {31, -19, NaN, 1}},
	    {"constants on either side", [](auto& a, auto& b) { return evaluate(2 * b - 0.5f + Scalar<int>(1)); }, {4.5, 8.5, 2.5, 0.5}},
	    {"clamp", [](auto&, auto& b) { return evaluate(b.clamp(1, 3.5)); }, {2, 3.5, 1, 1}},
	};
	for (const NodeCase& c : cases)
		expectValues(c.eval(A, B), c.expected, c.name);
}

TEST(ImageMathNodes, FiniteTestPerChannelAndPerPixel)
{
	const double inf = std::numeric_limits<double>::infinity();
	// The pixels are (1, -2), (NaN, 3), (inf, 0) and (-inf, NaN), with 2, 1, 1 and 0 finite
	// channels, so only the first passes the per-pixel test.
	auto values = makeImage(PixelType::Double, 4, 1, 1, 2, {1, -2, NaN, 3, inf, 0, -inf, NaN});
	// The largest double overflows to infinity as a float, whereas 1e-45 becomes a tiny subnormal
	// float, which is still finite.
	auto floats = makeImage(PixelType::Float, 3, 1, 1, 1, {std::numeric_limits<double>::max(), -inf, 1e-45});
	const Array<SharedImage> V(*values), F(*floats);
	expectValues(evaluate(V.isFinite()), {1, 1, 0, 1, 0, 1, 0, 0}, "per channel");
	// A pixel is finite when every channel is: the count of finite channels equals the channel count.
	expectValues(evaluate(V.isFinite().channelSum() == 2.0), {1, 0, 0, 0}, "per pixel");
	// A double too large for a float reads as infinite from a float image.
	expectValues(evaluate(F.isFinite()), {0, 0, 1}, "floats");
	// Integer pixels are always finite, also through a zero scale of their mapping.
	auto bytes = makeImage(PixelType::UByte, 2, 1, 1, 1, {0, 255});
	expectValues(evaluate(Array<SharedImage>(*bytes, true).isFinite()), {1, 1}, "raw bytes");
}

TEST(ImageMathNodes, SelectReadsItsConditionOncePerPixel)
{
	// Any non-zero value holds, so 7 selects just as 1 does.
	auto cond = makeImage(PixelType::UByte, 3, 1, 1, 1, {1, 0, 7});
	// The pixels are (0, 1, 2), (3, 4, 5) and (6, 7, 8). Their channel 0 reads 0, 3, 6, so the
	// three-channel condition V > 2.0 gives 0, 1, 1, one result per pixel.
	auto values = makeImage(PixelType::Float, 3, 1, 1, 3, ramp(9));
	auto nan = makeImage(PixelType::Double, 3, 1, 1, 1, {NaN, 0, 1});
	const Array<SharedImage> C(*cond), V(*values), N(*nan);

	// A one-channel condition decides all three channels of its pixel.
	expectValues(evaluate(select(C, V, -1.0)), {0, 1, 2, -1, -1, -1, 6, 7, 8}, "select");
	// A NaN is non-zero and holds; a comparison with NaN does not.
	expectValues(evaluate(N.select(1, 2)), {1, 2, 1}, "NaN condition");
	// NaN > -1.0 is false, so pixel 0 takes the second value here although the bare NaN took the
	// first.
	expectValues(evaluate(select(N > -1.0, 1, 2)), {2, 1, 1}, "NaN comparison");
	// A multi-channel condition is read at its channel 0.
	expectValues(evaluate(select(V > 2.0, 1.0, 0.0)), {0, 1, 1}, "condition of three channels");
}

TEST(ImageMathNodes, ChannelViewsCombinationsAndReductions)
{
	auto rgb = makeImage(PixelType::UByte, 2, 1, 1, 3, {1, 2, 3, 4, 5, 6});
	auto grey = makeImage(PixelType::Float, 2, 1, 1, 1, {10, 20});
	const Array<SharedImage> R(*rgb), G(*grey);

	// A swizzle lists source channels in output order: (1, 2, 3) read at {2, 0} becomes (3, 1).
	expectValues(evaluate(R.swizzle({2, 0})), {3, 1, 6, 4}, "swizzle");
	expectValues(evaluate(R.channel(1) + G), {12, 25}, "one channel");
	// The single channel is repeated to match the other operand: 10 is added to 1, 2 and 3 of
	// pixel 0.
	expectValues(evaluate(G.streamChannels(3) + R), {11, 12, 13, 24, 25, 26}, "streamed channels");
	// Zero channels are accepted as a description; a negative count is refused when the view is
	// made, before any evaluation.
	EXPECT_EQ(G.streamChannels(0).imgDesc().channels, 0);
	EXPECT_THROW(G.streamChannels(-1), std::length_error);
	expectValues(evaluate(combineChannels(G, R)), {10, 1, 2, 3, 20, 4, 5, 6}, "combination");
	// A constant contributes exactly one channel, the same for both pixels.
	expectValues(evaluate(combineChannels(R.channel(0), 1.5)), {1, 1.5, 4, 1.5}, "constant channel");
	expectValues(evaluate(R.channelSum()), {6, 15}, "channel sum");
	// The Euclidean length over the channels: 1 + 4 + 9 = 14 and 16 + 25 + 36 = 77 under the root.
	expectValues(evaluate(R.channelLength()), {std::sqrt(14.0), std::sqrt(77.0)}, "channel length");
	expectValues(evaluate(R - Eigen::Vector3d(1, 2, 3)), {0, 0, 0, 3, 3, 3}, "channel-wise constants");
	// The zero test is made per channel: the divisor 0 turns only channel 1 into 0, while the
	// others still give 1 / 2 and 3 / 4.
	expectValues(evaluate(R.divideIfNotZero(Eigen::Vector3d(2, 0, 4))), {0.5, 0, 0.75, 2, 0, 1.5}, "per-channel divisor test");
	expectValues(evaluate(R.forceCPU() * 2), {2, 4, 6, 8, 10, 12}, "strategy wrapper");

	EXPECT_THROW(evaluate(R.swizzle({3})), std::invalid_argument);
	// One channel does not spread by itself over three; streamChannels has to ask for it, as in
	// the sum above.
	EXPECT_THROW(evaluate(R + G), std::invalid_argument);
	EXPECT_THROW(evaluate(R - Eigen::Vector2d(1, 2)), std::invalid_argument);
}

TEST(ImageMathNodes, CoordinatesOfEveryKind)
{
	auto img = makeImage(PixelType::UByte, 4, 2, 1, 1);
	// The descriptor is a local copy, so the new spacing takes effect only once it is set back on
	// the image.
	ImageDescriptor d = img->descriptor();
	d.setSpacing(Eigen::Vector3d(2.0, 0.5, 1.0));
	img->setDescriptor(d);
	// A pure translation: world coordinates are the image position plus (100, 200, 300), so x = 3
	// becomes 103 and z = 0 becomes 300.
	Eigen::Matrix4d toWorld = Eigen::Matrix4d::Identity();
	toWorld.block<3, 1>(0, 3) = Eigen::Vector3d(100, 200, 300);
	img->setMatrixToWorld(toWorld);

	// Pixel (3, 1, 0): image position ((p - n/2) + 0.5) * spacing = (3, 0.25, 0); texture (p + 0.5) / n.
	const double x = 3, y = 1;
	EXPECT_EQ(makeCoordinates(*img, CoordinateType::Pixel).valueAt(3, 1, 0, 0), x);
	EXPECT_EQ(makeCoordinates(*img, CoordinateType::Pixel).valueAt(3, 1, 0, 1), y);
	EXPECT_EQ(makeCoordinates(*img, CoordinateType::Image).valueAt(3, 1, 0, 0), 3.0);
	EXPECT_EQ(makeCoordinates(*img, CoordinateType::Image).valueAt(3, 1, 0, 1), 0.25);
	EXPECT_EQ(makeCoordinates(*img, CoordinateType::Texture).valueAt(3, 1, 0, 0), 0.875);
	EXPECT_EQ(makeCoordinates(*img, CoordinateType::Texture).valueAt(3, 1, 0, 1), 0.75);
	EXPECT_NEAR(makeCoordinates(*img, CoordinateType::World).valueAt(3, 1, 0, 0), 103.0, 1e-12);
	EXPECT_NEAR(makeCoordinates(*img, CoordinateType::World).valueAt(3, 1, 0, 2), 300.0, 1e-12);
	// The world coordinates agree with the image's own pixel-to-world mapping.
	const Eigen::Vector3d w = img->pixelToWorld(Eigen::Vector3d(3, 1, 0));
	// Called without a type, makeCoordinates gives world coordinates.
	for (int c = 0; c < 3; ++c)
		EXPECT_NEAR(makeCoordinates(*img).valueAt(3, 1, 0, c), w[c], 1e-12);
	// A fourth channel reads 1, so an affine row can be applied directly.
	EXPECT_EQ(combineChannels(makeCoordinates(*img), 1.0).valueAt(0, 0, 0, 3), 1.0);
	// Length over the three pixel coordinates: 9 + 1 + 0 = 10 under the root.
	EXPECT_EQ(makeCoordinates(*img, CoordinateType::Pixel).channelLength().valueAt(3, 1, 0), std::sqrt(10.0));
}

TEST(ImageMathNodes, DescriptorsImageCountsAndDeviceStrategies)
{
	auto u8 = makeImage(PixelType::UByte, 4, 3, 2, 1);
	auto f4 = makeImage(PixelType::Float, 4, 3, 2, 4);
	const Array<SharedImage> U(*u8), F4(*f4);

	struct StrategyCase
	{
		PixelType type;
		int channels;
		DeviceStrategy expected;
	};
	// More than four channels, or 32-bit integer or double pixels, leave only the CPU.
	for (const StrategyCase& c :
	     {StrategyCase{PixelType::Byte, 1, Any}, StrategyCase{PixelType::UShort, 4, Any}, StrategyCase{PixelType::Float, 5, CPU},
	      StrategyCase{PixelType::Int, 1, CPU}, StrategyCase{PixelType::UInt, 1, CPU}, StrategyCase{PixelType::Double, 1, CPU},
	      StrategyCase{PixelType::HFloat, 2, Any}})
	{
		auto img = makeImage(c.type, 2, 2, 1, c.channels);
		EXPECT_EQ(Array<SharedImage>(*img).deviceStrategy(), c.expected) << pixelTypeName(c.type) << " " << c.channels;
		// The added term, a UByte image streamed to the same channel count, must not loosen the
		// result: a sum stays on the CPU if one operand needs it. Asking for the strategy does not
		// compare sizes, which differ here.
		EXPECT_EQ((Array<SharedImage>(*img) + U.streamChannels(c.channels).capStrategy(Any) * 0).deviceStrategy(), c.expected);
	}
	EXPECT_EQ(Scalar<double>(1).deviceStrategy(), Any);
	EXPECT_EQ(F4.swizzle({0, 1, 2, 3}).deviceStrategy(), Any);
	// The limit applies to the channels a view delivers, not to those of its image: four source
	// channels read as five go to the CPU.
	EXPECT_EQ(F4.swizzle({0, 1, 2, 3, 0}).deviceStrategy(), CPU);
	EXPECT_EQ(F4.capStrategy(GPU).deviceStrategy(), GPU);
	// A cap can only restrict: an operand already forced to the CPU stays there.
	EXPECT_EQ(F4.forceCPU().capStrategy(GPU).deviceStrategy(), CPU);
	EXPECT_EQ(combineChannels(F4, 1.0).deviceStrategy(), CPU); // five channels
	EXPECT_EQ(makeCoordinates(*u8).deviceStrategy(), Any);

	// Zero means that no image is involved; a single image counts 1.
	EXPECT_EQ(Scalar<int>(3).numImgs(), 0);
	EXPECT_EQ((U + 1).numImgs(), 1);
	SharedImageSet set;
	for (int i = 0; i < 3; ++i)
		set.add(makeImage(PixelType::UByte, 4, 3, 2, 1));
	// A single image combines with a set of three and the larger count wins.
	EXPECT_EQ((Array<SharedImageSet>(set) * U).numImgs(), 3);
	EXPECT_EQ(makeCoordinates(set).numImgs(), 3);

	const ImageDescriptor s = Scalar<float>(2).imgDesc();
	EXPECT_EQ(s.pixelType, PixelType::Float);
	EXPECT_EQ(s.dimensions(), Eigen::Vector3i(1, 1, 1));
	EXPECT_EQ((ChannelWiseScalar<double, 3>(Eigen::Vector3d(1, 2, 3)).imgDesc().channels), 3);
	EXPECT_EQ((U > 1).imgDesc().pixelType, PixelType::UByte);
	// The image decides the pixel type, so a fractional constant does not widen it; two constants
	// of different types, as in the next check, give Double.
	EXPECT_EQ((U + 1.5).imgDesc().pixelType, PixelType::UByte);
	EXPECT_EQ((Scalar<int>(1) + Scalar<float>(2)).imgDesc().pixelType, PixelType::Double);
	EXPECT_EQ((U + 1.5).imgDesc().dimensions(), Eigen::Vector3i(4, 3, 2));
	EXPECT_EQ(F4.swizzle({1, 1}).imgDesc().channels, 2);
	// The channel count comes from the values, not from the one-channel condition.
	EXPECT_EQ(select(U > 0, F4, 0).imgDesc().channels, 4);
	// The first entry of the sizes belongs to z: {1, 2, 2} gives dimensions 2x2x1 in x, y, z.
	EXPECT_EQ((U.block({1, 1, 0}, {1, 2, 2}).imgDesc().dimensions()), Eigen::Vector3i(2, 2, 1)); // loop order (y, z, x)

	auto other = makeImage(PixelType::UByte, 5, 3, 2, 1);
	EXPECT_THROW((U + Array<SharedImage>(*other)).imgDesc(), std::invalid_argument);
	// Caught by hand because the message is checked too: it names the operand's size first and the
	// target's size second. FAIL ends the test if nothing is thrown.
	try
	{
		makeArray(*u8) = Array<SharedImage>(*other) * 2;
		FAIL();
	}
	catch (const std::invalid_argument& e)
	{
		EXPECT_EQ(std::string(e.what()), "ImageMath: an operand image is 5x3x2 but the expression is evaluated over 4x3x2");
	}
}
