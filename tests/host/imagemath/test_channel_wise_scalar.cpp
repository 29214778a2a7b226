// The per-channel constant: its GLSL naming, declaration and upload, and its values on the CPU.
#include "TestImages.h"

#include <gtest/gtest.h>

#include <map>

using namespace Quorvane;
using namespace Quorvane::ImageMath;
using namespace Quorvane::ImageMathTest;

namespace
{
	// Keeps each number or vector upload as a vector, so a constant of one value and one of
	// several are compared in the same way; a single number becomes a vector of length 1. Matrix
	// uploads are dropped.
	struct ValueSink : UniformSink
	{
		std::map<std::string, Eigen::VectorXd> values;
		void setUniform(const std::string& n, double v) override { values[n] = Eigen::VectorXd::Constant(1, v); }
		void setUniform(const std::string& n, int v) override { values[n] = Eigen::VectorXd::Constant(1, v); }
		void setUniform(const std::string& n, unsigned v) override { values[n] = Eigen::VectorXd::Constant(1, v); }
		void setUniform(const std::string& n, const Eigen::VectorXd& v) override { values[n] = v; }
		void setUniform(const std::string&, const Eigen::Matrix4d&) override {}
	};

	using Cws = ChannelWiseScalar<double>;
} // namespace

TEST(ChannelWiseScalar, NamesCountPerKindAndDeclareOncePerObject)
{
	const Cws a(std::vector<double>{1.0}), b(std::vector<double>{1.0, 2.0, 3.0});
	const Scalar<double> between(2.0);
	internal::GlNames names;
	internal::GlCounters counters;
	// The pass is the pair of names and counters handed to all three calls. Each kind counts for
	// itself: the plain scalar between the two lists takes number 0 of its own kind, so the second
	// list gets 1 and not 2.
	a.tagAndAssignNames(names, counters, "");
	between.tagAndAssignNames(names, counters, "");
	b.tagAndAssignNames(names, counters, "");
	EXPECT_EQ(a.glName(), "channelWiseScalard0");
	EXPECT_EQ(between.glName(), "scalard0");
	EXPECT_EQ(b.glName(), "channelWiseScalard1");
	std::string out;
	a.getUniformDefinitionList(out);
	b.getUniformDefinitionList(out);
	EXPECT_EQ(out, "uniform float channelWiseScalard0;\nuniform vec3 channelWiseScalard1;\n");

	// Met again in the same pass: the first name stays, and the node neither declares nor uploads.
	a.tagAndAssignNames(names, counters, "");
	EXPECT_EQ(a.glName(), "channelWiseScalard0");
	out.clear();
	a.getUniformDefinitionList(out);
	EXPECT_EQ(out, "");
	ValueSink none;
	EXPECT_FALSE(a.setArguments(none, ""));
	EXPECT_TRUE(none.values.empty());
}

TEST(ChannelWiseScalar, UploadsUnderTheCallersPrefix)
{
	const Cws v(std::vector<double>{0.25, 4.0});
	// Named under "a_" but uploaded under "b_": the prefix given to the upload replaces the one in
	// the name instead of being put in front of it.
	internal::tagAndAssignNamesHelper(v, "a_");
	ValueSink sink;
	EXPECT_TRUE(v.setArguments(sink, "b_"));
	// The count is asserted first, because operator[] on the map would insert an empty vector for
	// a missing name.
	ASSERT_EQ(sink.values.count("b_channelWiseScalard0"), 1u);
	EXPECT_EQ(sink.values["b_channelWiseScalard0"], Eigen::Vector2d(0.25, 4.0));

	// A new pass names the node afresh from number 0, here without a prefix, so "b_" is simply put
	// in front.
	internal::tagAndAssignNamesHelper(v, "");
	ValueSink prefixed;
	EXPECT_TRUE(v.setArguments(prefixed, "b_"));
	EXPECT_EQ(prefixed.values.count("b_channelWiseScalard0"), 1u);

	// Five values have no GLSL type: nothing is uploaded and the node keeps to the CPU.
	const Cws five(std::vector<double>(5, 1.0));
	internal::tagAndAssignNamesHelper(five, "");
	ValueSink nothing;
	// The result is true although nothing reaches the sink, so it can't be read as "a value was
	// uploaded".
	EXPECT_TRUE(five.setArguments(nothing, ""));
	EXPECT_TRUE(nothing.values.empty());
	EXPECT_EQ(five.deviceStrategy(), CPU);
	EXPECT_EQ(Cws(std::vector<double>(4, 1.0)).deviceStrategy(), Any);
}

TEST(ChannelWiseScalar, ListsActLikeVectorsAndChannelsReadTheirOwnValue)
{
	// (x + shift) / scale on an unsigned 8-bit image: 520 saturates at 255.
	auto img = makeImage(PixelType::UByte, 1, 1, 1, 3, {10, 20, 250});
	Array<SharedImage> x(*img);
	// Channel by channel: (10 + 0) / 1 = 10, (20 + 5) / 5 = 5 and (250 + 10) / 0.5 = 520. The
	// assignment writes through the array into the image.
	x = (x + std::vector<double>{0, 5, 10}) / std::vector<double>{1, 5, 0.5};
	EXPECT_EQ(stored(*img), (std::vector<double>{10, 5, 255}));

	auto a = makeImage(PixelType::Float, 3, 2, 1, 2, ramp(12));
	auto b = makeImage(PixelType::Float, 3, 2, 1, 2, ramp(12));
	Array<SharedImage> la(*a), lb(*b);
	la = la * std::vector<float>{2.0f, -1.0f};
	// The same factors as an Eigen vector. Both 2 and -1 are exact in float and double, so the two
	// images must agree exactly.
	lb = lb * Eigen::Vector2d(2.0, -1.0);
	EXPECT_EQ(stored(*a), stored(*b));

	// More values than channels: the first ones serve; fewer: refused before anything is written.
	la = la + std::vector<double>{1, 1, 99};
	EXPECT_EQ(stored(*a)[0], 1.0);
	// A copy of the stored values, taken after the accepted addition, shows that the refused one
	// leaves no partial result.
	const auto before = stored(*a);
	EXPECT_THROW(la = la + std::vector<double>{1}, std::invalid_argument);
	EXPECT_EQ(stored(*a), before);

	// Many channels are computed on the CPU.
	auto wide = makeImage(PixelType::Float, 2, 1, 1, 6, ramp(12));
	Array<SharedImage> w(*wide);
	// Six constants exceed the four channels of a GPU value. The two pixels hold 0 to 5 and 6 to
	// 11, so taking away the channel's index leaves 0 and 6 throughout.
	const auto e = w - std::vector<double>{0, 1, 2, 3, 4, 5};
	EXPECT_EQ(e.deviceStrategy(), CPU);
	w = e;
	EXPECT_EQ(stored(*wide), (std::vector<double>{0, 0, 0, 0, 0, 0, 6, 6, 6, 6, 6, 6}));
}

TEST(ImageMathPow, PowerOfTwoOperands)
{
	EXPECT_EQ(ImgOps::pow().evalString("a", "b"), "pow((a), (b))");
	auto img = makeImage(PixelType::Double, 4, 1, 1, 1, {0.0, 0.25, 2.0, -8.0});
	Array<SharedImage> x(*img);
	// The image is of type Double, so the results are stored without rounding and can be compared
	// exactly.
	x = pow(x, 0.5);
	const auto v = stored(*img);
	EXPECT_EQ(v[0], 0.0);
	EXPECT_EQ(v[1], 0.5);
	EXPECT_EQ(v[2], std::sqrt(2.0));
	// A negative base with a fractional exponent has no real result. The Double image keeps the
	// NaN, where an integer image would store 0.
	EXPECT_TRUE(std::isnan(v[3]));
	EXPECT_EQ(pow(Scalar<double>(2.0), x).evalString(true),
	          "pow((vec4(scalard0)), ((texture(image0, qv_texCoord) / image0_scale - image0_shift)))");
}
