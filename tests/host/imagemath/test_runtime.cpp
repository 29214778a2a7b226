// Expressions composed at run time: the same values, shapes and GLSL as the compiled expressions they stand for.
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
	using Node = std::shared_ptr<ExprBase>;

	// The channel count has to match the image operands the node is combined with, since a
	// one-channel constant is not widened to fit. The number is narrowed to float on the way in,
	// like the literals of the compiled twins.
	Node constant(double v, int channels = 1)
	{
		return sharedPolyWrapper(Scalar<float>(float(v)).streamChannels(channels));
	}

	std::vector<double> values(const SharedImage& img)
	{
		return stored(img);
	}

	// Compares exactly, without a tolerance. NaN is unequal to itself, so an expected NaN is
	// tested with isnan instead. The size check comes first because a failed ASSERT leaves this
	// helper, which keeps the loop from indexing past the shorter vector; the calling test carries
	// on.
	void expectSame(const std::vector<double>& got, const std::vector<double>& expected, const std::string& what)
	{
		ASSERT_EQ(got.size(), expected.size()) << what;
		for (size_t i = 0; i < got.size(); ++i)
		{
			if (std::isnan(expected[i]))
				EXPECT_TRUE(std::isnan(got[i])) << what << " element " << i;
			else
				EXPECT_EQ(got[i], expected[i]) << what << " element " << i;
		}
	}

	// One formula in two forms. The run-time form returns a node that the test still has to
	// evaluate, while the compiled form returns finished values, because each compiled expression
	// has a C++ type of its own and could not share one function signature otherwise.
	struct FormulaCase
	{
		const char* name;
		std::function<Node(Node, Node)> runtime;
		std::function<std::vector<double>(const Array<const SharedImage>&, const Array<const SharedImage>&)> compiled;
	};

	// Evaluates into float with the same arguments as the run-time side, so both results are
	// rounded alike and can be compared exactly.
	template <typename E> std::vector<double> compiledFloat(const E& e)
	{
		return stored(*e.template evaluateIntoImage<float>(false));
	}
} // namespace

TEST(ImageMathRuntime, ComposedExpressionsEqualTheirCompiledTwins)
{
	// Operands of different pixel types and intensity mappings: both sides read them through the same leaves.
	auto ia = makeImage(PixelType::UByte, 3, 2, 2, 2,
	                    {0, 1, 2, 3, 250, 255, 7, 9, 11, 13, 17, 19, 23, 29, 31, 37, 41, 43, 47, 53, 59, 61, 67, 71}, -10.0, 2.0);
	// Holds zeros and a NaN on purpose: a / b divides by zero at the fourth and the last element,
	// and the NaN has to come through each formula that reads b.
	auto ib = makeImage(PixelType::Float, 3, 2, 2, 2,
	                    {0.5, -1.25, 3, 0, NaN, 2, -7, 1e-3, 8, 9, 10, 11, 12, 13, -14, 15, 16, 17, 18, 19, 20, 21, 22, 0});
	const Array<const SharedImage> A(*ia), B(*ib);
	// Constants on the run-time side carry two channels to match the images. The labels mention
	// folding and skipped factors, but what is compared is the values: constant(2, 2) *
	// constant(3, 2) + a has to equal 6 + a.
	const FormulaCase cases[] = {
	    {"(a - 3) * b + 1", [](Node a, Node b) { return (a - constant(3, 2)) * b + constant(1, 2); },
	     [](auto& a, auto& b) { return compiledFloat((a - 3.0f) * b + 1.0f); }},
	    {"a / b", [](Node a, Node b) { return a / b; }, [](auto& a, auto& b) { return compiledFloat(a / b); }},
	    {"-a * b", [](Node a, Node b) { return -a * b; }, [](auto& a, auto& b) { return compiledFloat(-a * b); }},
	    {"a - b - a", [](Node a, Node b) { return a - b - a; }, [](auto& a, auto& b) { return compiledFloat(a - b - a); }},
	    {"2 * 3 + a (constants folded)", [](Node a, Node) { return constant(2, 2) * constant(3, 2) + a; },
	     [](auto& a, auto&) { return compiledFloat(6.0f + a); }},
	    {"(a * 1) / 1 (unit factors skipped)", [](Node a, Node) { return (a * constant(1, 2)) / constant(1, 2); },
	     [](auto& a, auto&) { return compiledFloat(a); }},
	    {"1 * (b + b)", [](Node, Node b) { return constant(1, 2) * (b + b); }, [](auto&, auto& b) { return compiledFloat(b + b); }},
	    {"-(-b)", [](Node, Node b) { return -(-b); }, [](auto&, auto& b) { return compiledFloat(-(-b)); }},
	    {"steps with constants taken on the fly",
	     [](Node a, Node b) { return (a / constant(3, 2) - b) * (b * constant(2, 2) + a) - constant(4, 2); },
	     [](auto& a, auto& b) { return compiledFloat((a / 3.0f - b) * (b * 2.0f + a) - 4.0f); }},
	};
	for (const auto& c : cases)
	{
		// Each image gets a single leaf node, shared wherever the formula names it, as in a - b -
		// a.
		const Node a = sharedPolyWrapper(A), b = sharedPolyWrapper(B);
		const Node e = c.runtime(a, b);
		auto result = frameExpr(e).evaluateIntoImage<float>(false);
		EXPECT_EQ(result->descriptor().channels, 2) << c.name;
		expectSame(values(*result), c.compiled(A, B), c.name);
	}
}

TEST(ImageMathRuntime, ShapesStrategiesAndReductions)
{
	auto ia = makeImage(PixelType::Short, 4, 3, 1, 1, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12});
	// Needed for its pixel type alone: adding a Double operand further down turns the strategy
	// from Any to CPU.
	auto id = makeImage(PixelType::Double, 4, 3, 1, 1, {});
	const Node a = sharedPolyWrapper(Array<const SharedImage>(*ia));
	const Node e = (a + constant(1)) * constant(2);
	EXPECT_EQ(e->numImgs(), 1);
	EXPECT_FALSE(e->isSetLevel());
	EXPECT_EQ(e->deviceStrategy(), Any);
	EXPECT_EQ(e->imgDesc().pixelType, PixelType::Short) << "the first image operand's type, as compiled nodes give it";
	EXPECT_EQ(e->imgDesc().dimensions(), Eigen::Vector3i(4, 3, 1));
	EXPECT_EQ(e->children().size(), 2u);
	// A constant brings no image, so it adds nothing to the frame count.
	EXPECT_EQ(constant(5)->numImgs(), 0);
	// Deep trees (a formula of thousands of terms, nested negations) are described in time linear in their size.
	Node deep = a;
	// Every third step negates and the others add 1. From the first pixel's 1 the value runs -1,
	// 0, 1 and repeats, so it stays small and exact however deep the tree gets. After 2000 steps
	// it is 0.
	for (int i = 0; i < 2000; ++i)
		deep = i % 3 ? deep + constant(1) : -deep;
	EXPECT_EQ(deep->imgDesc().pixelType, PixelType::Short);
	double expected = 1.0;
	for (int i = 0; i < 2000; ++i)
		expected = i % 3 ? expected + 1 : -expected;
	EXPECT_DOUBLE_EQ(frameExpr(deep).valueAt(0), expected);
	EXPECT_EQ((e + sharedPolyWrapper(Array<const SharedImage>(*id)))->deviceStrategy(), CPU);
	EXPECT_EQ(e->capStrategy(CPU)->deviceStrategy(), CPU);

	// Reductions and single values run the same program.
	EXPECT_DOUBLE_EQ(frameExpr(e).sum()[0], 2.0 * (78 + 12));
	// The largest pixel is 12, and (12 + 1) * 2 = 26.
	EXPECT_DOUBLE_EQ(frameExpr(e).max()[0], 26.0);
	// Pixel (1, 2) of the four-wide image is element 1 + 2 * 4 = 9, which holds 10.
	EXPECT_DOUBLE_EQ(frameExpr(e).valueAt(1, 2), 2.0 * (10 + 1));
	// A tree without any image still has a value, though it has no size.
	EXPECT_DOUBLE_EQ(frameExpr(-constant(4)).valueAt(0), -4.0);
}

TEST(ImageMathRuntime, ImageSetsAreEvaluatedFrameByFrame)
{
	// Three frames and a set of one frame that serves all of them.
	auto three = std::make_shared<SharedImageSet>();
	for (int f = 0; f < 3; ++f)
		three->add(makeImage(PixelType::Float, 2, 2, 1, 1, {double(f), 1.0 + f, 2.0 + f, 3.0 + f}));
	auto one = std::make_shared<SharedImageSet>(makeImage(PixelType::UByte, 2, 2, 1, 1, {10, 20, 30, 40}));
	const Node a = sharedPolyWrapper(Array<const SharedImageSet>(*three));
	const Node b = sharedPolyWrapper(Array<const SharedImageSet>(*one));
	const Node e = a * constant(2) + b;
	EXPECT_TRUE(e->isSetLevel());
	// The set of three decides the count; the one-frame set does not limit it.
	EXPECT_EQ(e->numImgs(), 3);

	auto result = e->evaluateIntoImage<SharedImageSet, float>(false);
	ASSERT_EQ(result->size(), 3);
	for (int f = 0; f < 3; ++f)
	{
		EXPECT_EQ(result->get(f)->descriptor().pixelType, PixelType::Float);
		// The frame of b is reused for each f: the last pixel of frame 2 is 2 * (3 + 2) + 40 = 50.
		expectSame(values(*result->get(f)), {2.0 * f + 10, 2.0 * (1 + f) + 20, 2.0 * (2 + f) + 30, 2.0 * (3 + f) + 40},
		           "frame " + std::to_string(f));
	}

	// Written into an existing set through eval; a frame that cannot be served is an error, not a guess.
	SharedImageSet target;
	// The target has three frames although b has one, so the last frame is filled only if the
	// single source frame serves it too.
	for (int f = 0; f < 3; ++f)
		target.add(makeImage(PixelType::Short, 2, 2, 1, 1));
	(b - constant(5))->eval(target);
	expectSame(values(*target.get(2)), {5, 15, 25, 35}, "eval");

	auto two = std::make_shared<SharedImageSet>();
	for (int f = 0; f < 2; ++f)
		two->add(makeImage(PixelType::Float, 2, 2, 1, 1));
	// Joining sets of three and two frames must not throw here, outside the EXPECT_THROW; the
	// mismatch is reported on evaluation.
	const Node mismatched = a + sharedPolyWrapper(Array<const SharedImageSet>(*two));
	EXPECT_THROW(mismatched->evaluateIntoImageSet(PixelType::Float), std::out_of_range);

	// Without images there are no frames.
	EXPECT_EQ((constant(1) + constant(2))->evaluateIntoImageSet(PixelType::Float)->size(), 0);
}

TEST(ImageMathRuntime, OperandsMustFit)
{
	auto small = makeImage(PixelType::Float, 2, 2, 1, 1);
	auto large = makeImage(PixelType::Float, 3, 2, 1, 1);
	auto twoChannels = makeImage(PixelType::Float, 2, 2, 1, 2);
	const Node s = sharedPolyWrapper(Array<const SharedImage>(*small));
	EXPECT_THROW(frameExpr(s + sharedPolyWrapper(Array<const SharedImage>(*large))).evaluateIntoImage<float>(), std::invalid_argument);
	// An empty operand is refused when the node is built, with no evaluation involved.
	EXPECT_THROW(s + Node(), std::invalid_argument) << "no node without its operands";
	EXPECT_THROW(frameExpr(s + sharedPolyWrapper(Array<const SharedImage>(*twoChannels))).evaluateIntoImage<float>(),
	             std::invalid_argument);
	// Constants follow the same rule as images: three channels do not fit a one-channel image.
	EXPECT_THROW(frameExpr(s * constant(1, 3)).evaluateIntoImage<float>(), std::invalid_argument);
}

TEST(ImageMathRuntime, GlslTextEqualsTheCompiledText)
{
	auto ia = makeImage(PixelType::Float, 2, 2, 1, 1);
	auto ib = makeImage(PixelType::UShort, 2, 2, 1, 1);
	const Array<const SharedImage> A(*ia), B(*ib);
	const Node a = sharedPolyWrapper(A);
	// B is wrapped twice, which makes two separate leaves over one image. That is why three
	// bindings are collected below for two images.
	const Node e = -(a - sharedPolyWrapper(B)) / (sharedPolyWrapper(B) * sharedPolyWrapper(Scalar<float>(2.5f)));
	const auto compiled = -(A - B) / (B * Scalar<float>(2.5f));
	EXPECT_EQ(e->evalString(true), compiled.evalString(true));
	std::string runtimeUniforms, compiledUniforms;
	e->getUniformDefinitionList(runtimeUniforms);
	compiled.getUniformDefinitionList(compiledUniforms);
	EXPECT_EQ(runtimeUniforms, compiledUniforms);
	std::vector<internal::GlImageBinding> images;
	e->collectImages(images);
	ASSERT_EQ(images.size(), 3u);
	EXPECT_EQ(images[0].image, ia.get());
	EXPECT_EQ(images[1].image, ib.get());

	// One node used twice is one uniform, declared once.
	const Node twice = a + a;
	// The text repeats the whole read of the leaf, while the declarations below list it once. A
	// read turns the stored value into an intensity as stored / scale - shift.
	EXPECT_EQ(twice->evalString(true), "((texture(image0, qv_texCoord) / image0_scale - image0_shift))+((texture(image0, qv_texCoord) / "
	                                   "image0_scale - image0_shift))");
	std::string declared;
	twice->getUniformDefinitionList(declared);
	EXPECT_EQ(declared, "uniform sampler2D image0;\nuniform float image0_shift;\nuniform float image0_scale;\n");
}

TEST(ImageMathNodes, ChannelArgMax)
{
	// Per pixel: (start, offset, none) decide the labels; ties keep the first, a NaN never wins.
	auto img = makeImage(PixelType::Float, 5, 1, 1, 3, {0.2, 0.7, 0.7, 3, 1, 2, NaN, 5, 4, -1, -2, -3, 0.5, NaN, 0.5});
	const Array<const SharedImage> A(*img);
	// The start value a channel has to exceed. Being the lowest float, it lets the pixel (-1, -2,
	// -3) still pick channel 0.
	const double lowest = std::numeric_limits<float>::lowest();
	struct Case
	{
		const char* name;
		std::vector<double> got;
		std::vector<double> expected;
	};
	// Labels count positions in the selection, not channels of the image: with {2, 0} the pixel
	// (3, 1, 2) is read as (2, 3) and gives 1. With offset 1 and none 0, the first pixel's winner
	// at position 1 becomes 2, and a pixel with nothing above the threshold gives 0. The
	// comparison is strict, so 0.5 does not pass a threshold of 0.5.
	const Case cases[] = {
	    {"all channels", stored(*A.channelArgMax(lowest).evaluateIntoImage<double>()), {1, 0, 1, 0, 0}},
	    {"selection 2, 0", stored(*A.swizzle({2, 0}).channelArgMax(lowest).evaluateIntoImage<double>()), {0, 1, 0, 1, 0}},
	    {"threshold 0.6 with background", stored(*A.channelArgMax(0.6, 1.0, 0.0).evaluateIntoImage<double>()), {2, 1, 2, 0, 0}},
	    {"threshold equal to the values", stored(*A.channelArgMax(0.5, 1.0, 0.0).evaluateIntoImage<double>()), {2, 1, 2, 0, 0}},
	};
	for (const auto& c : cases)
		expectSame(c.got, c.expected, c.name);
	EXPECT_EQ(A.channelArgMax(0.0).imgDesc().channels, 1);
	EXPECT_EQ(A.channelArgMax(0.0).deviceStrategy(), Any);
	auto wide = makeImage(PixelType::Float, 1, 1, 1, 5);
	// Five channels exceed the four components of a GLSL vector, so this runs on the CPU.
	EXPECT_EQ(Array<const SharedImage>(*wide).channelArgMax(0.0).deviceStrategy(), CPU);
	// Floats are written as their bit patterns, which keeps them exact: 1056964608 is 0.5 and
	// 1065353216 is 1. The swizzle is padded to four components with x, and the 2 tells how many
	// count.
	EXPECT_EQ(A.swizzle({1, 0}).channelArgMax(0.5, 1.0, 0.0).evalString(true),
	          "qv_channelArgMax(((texture(image0, qv_texCoord) / image0_scale - image0_shift)).yxxx, 2, uintBitsToFloat(1056964608u), "
	          "uintBitsToFloat(1065353216u), uintBitsToFloat(0u))");
}

TEST(ImageMathNodes, OneHot)
{
	// Channel c is 1 where the value equals first + c; the chunk path (several channels at once) and single
	// elements agree, into bytes and into floats.
	auto labels = makeImage(PixelType::Float, 4, 1, 1, 1, {0, 2, 1.5, NaN});
	const Array<const SharedImage> L(*labels);
	// Three channels per pixel: 0 sets the first and 2 the third, while 1.5 and NaN equal no
	// channel's number and leave zeros.
	const std::vector<double> expected = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0};
	expectSame(stored(*L.oneHot(3).evaluateIntoImage<uint8_t>()), expected, "bytes");
	expectSame(stored(*L.oneHot(3).evaluateIntoImage<float>()), expected, "floats");
	// The cast makes 1.5 into 1, which now matches the first channel because counting starts at 1.
	// The label 0 lies below that start and sets nothing.
	expectSame(stored(*L.cast<int32_t>().oneHot(2, 1.0).evaluateIntoImage<float>()), {0, 0, 0, 1, 1, 0, 0, 0}, "from 1, truncated");
	expectSame(stored(*(L.oneHot(3) * 2.0 + L.oneHot(3)).evaluateIntoImage<float>()), {3, 0, 0, 0, 0, 3, 0, 0, 0, 0, 0, 0},
	           "inside other nodes, a channel at a time");
	EXPECT_DOUBLE_EQ(L.oneHot(3).valueAt(1, 0, 0, 2), 1.0);
	// Channel 1 stands for the value 1, which no pixel holds exactly.
	EXPECT_DOUBLE_EQ(L.oneHot(3).sum()[1], 0.0);
	EXPECT_EQ(L.oneHot(3).imgDesc().channels, 3);
	EXPECT_EQ(L.oneHot(4).deviceStrategy(), Any);
	EXPECT_EQ(L.oneHot(5).deviceStrategy(), CPU);
	// A channel count of 0 is refused as soon as the node is made.
	EXPECT_THROW(L.oneHot(0), std::length_error);
	auto two = makeImage(PixelType::Float, 4, 1, 1, 2);
	EXPECT_THROW(Array<const SharedImage>(*two).oneHot(2).evaluateIntoImage<float>(), std::invalid_argument);
	// The shader text compares against four consecutive numbers from 1 on, even though two
	// channels were asked for.
	EXPECT_EQ(L.oneHot(2, 1.0).evalString(true), "vec4(equal(vec4(((texture(image0, qv_texCoord) / image0_scale - image0_shift)).x), "
	                                             "vec4(uintBitsToFloat(1065353216u)) + vec4(0.0, 1.0, 2.0, 3.0)))");
}
