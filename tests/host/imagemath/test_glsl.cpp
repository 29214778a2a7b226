/*
 * Checks the GLSL text that expression trees turn into, along with the uniforms they declare and
 * bind, by comparing strings without compiling a shader. A naming pass walks the tree first and
 * gives constants, images and generated values their names; evalString(true) runs that pass and
 * then returns the text. The definition lists, setArguments and collectImages rely on those names,
 * so they come after it. A recording sink takes the place of the shader program and shows which
 * uniforms a tree binds, and with which types.
 */
#include "TestImages.h"

#include <gtest/gtest.h>

#include <map>

using namespace Quorvane;
using namespace Quorvane::ImageMath;
using namespace Quorvane::ImageMathTest;

namespace
{
	// Notes which overload was called for each name, as text. Vectors keep only their length and
	// matrices only their kind, so their values are not checked through this sink.
	struct RecordingSink : UniformSink
	{
		std::map<std::string, std::string> values;
		void setUniform(const std::string& n, double v) override { values[n] = "double " + std::to_string(v); }
		void setUniform(const std::string& n, int v) override { values[n] = "int " + std::to_string(v); }
		void setUniform(const std::string& n, unsigned v) override { values[n] = "uint " + std::to_string(v); }
		void setUniform(const std::string& n, const Eigen::VectorXd& v) override { values[n] = "vec" + std::to_string(v.size()); }
		void setUniform(const std::string& n, const Eigen::Matrix4d&) override { values[n] = "mat4"; }
	};
} // namespace

TEST(ImageMathGlsl, OperationTexts)
{
	const std::string a = "a", b = "b";
	// Binary operations put each operand in parentheses, so an operand such as x+y keeps its
	// meaning inside a product. Comparisons yield a bvec4, which min and max use to choose per
	// channel: min takes b only where b is less than a, so a tie, or a NaN in either, keeps a. The
	// logical and counts operands that are not zero: 3 and 0 give 1, which is not 2, so the result
	// is false.
	const std::pair<std::string, std::string> cases[] = {
	    {ImgOps::add().evalString(a, b), "(a)+(b)"},
	    {ImgOps::minus().evalString(a, b), "(a)-(b)"},
	    {ImgOps::mult().evalString(a, b), "(a)*(b)"},
	    {ImgOps::divide().evalString(a, b), "(a)/(b)"},
	    {ImgOps::divideIfNotZero().evalString(a, b), "mix((a)/(b), vec4(0.0), equal((b), vec4(0.0)))"},
	    {ImgOps::min().evalString(a, b), "mix((a), (b), lessThan((b), (a)))"},
	    {ImgOps::max().evalString(a, b), "mix((a), (b), lessThan((a), (b)))"},
	    {ImgOps::less().evalString(a, b), "lessThan((a), (b))"},
	    {ImgOps::greater().evalString(a, b), "greaterThan((a), (b))"},
	    {ImgOps::greaterEqual().evalString(a, b), "greaterThanEqual((a), (b))"},
	    {ImgOps::equal().evalString(a, b), "equal((a), (b))"},
	    {ImgOps::notEqual().evalString(a, b), "not(equal((a), (b)))"},
	    {ImgOps::binaryAnd().evalString(a, b), "equal(vec4(notEqual((a), vec4(0.0))) + vec4(notEqual((b), vec4(0.0))), vec4(2.0))"},
	    {ImgOps::greater().evalString("", ""), "greaterThan((), ())"},
	    {ImgOps::abs().evalString(a), "abs(a)"},
	    {ImgOps::exp().evalString(a), "exp(a)"},
	    {ImgOps::log().evalString(a), "log(a)"},
	    {ImgOps::sqrt().evalString(a), "sqrt(a)"},
	    {ImgOps::pow2().evalString(a), "(a)*(a)"},
	    {ImgOps::isFinite().evalString(a), "(vec4(not(isnan(a)))*vec4(not(isinf(a))))"},
	    {ImgOps::unaryMinus().evalString(a), "-(a)"},
	    {ImgOps::length().evalString(a, 3), "length( a)"},
	    {ImgOps::channelSum().evalString(a, 3), "dot((a), vec3(1.0))"},
	};
	for (const auto& [got, expected] : cases)
		EXPECT_EQ(got, expected);
}

TEST(ImageMathGlsl, ConstantsAreNamedDeclaredAndBoundUniforms)
{
	// The operators nest to the left, so lhs().rhs() is the int constant and rhs() the unsigned
	// one.
	const auto e = Scalar<float>(1.5f) * Scalar<double>(2.0) + Scalar<float>(3.0f) - Scalar<int>(4) + Scalar<uint32_t>(5u);
	EXPECT_EQ(e.lhs().rhs().glName(), "uninitialized");
	// The pass numbers constants from left to right with one counter per value type, so only the
	// second float gets the number 1. Each is widened to a vec4.
	EXPECT_EQ(e.evalString(true), "((((vec4(scalarf0))*(vec4(scalard0)))+(vec4(scalarf1)))-(vec4(scalari0)))+(vec4(scalarj0))");

	std::string uniforms, variables;
	e.getUniformDefinitionList(uniforms);
	e.getVariableDefinitionList(variables);
	// The double constant is declared as a float uniform, while its name still carries the d of
	// its own counter.
	EXPECT_EQ(uniforms,
	          "uniform float scalarf0;\nuniform float scalard0;\nuniform float scalarf1;\nuniform int scalari0;\nuniform uint scalarj0;\n");
	// Constants are read straight from their uniforms and need no local variable.
	EXPECT_EQ(variables, "");

	RecordingSink sink;
	EXPECT_TRUE(e.setArguments(sink, "p_"));
	// The count is taken before the lookups below, as operator[] would add an entry for a missing
	// name.
	EXPECT_EQ(sink.values.size(), 5u);
	EXPECT_EQ(sink.values["p_scalard0"], "double 2.000000");
	EXPECT_EQ(sink.values["p_scalari0"], "int 4");
	EXPECT_EQ(sink.values["p_scalarj0"], "uint 5");

	// Named under a prefix, bound under another: the prefix is replaced.
	internal::tagAndAssignNamesHelper(e, "pre_");
	EXPECT_EQ(e.rhs().glName(), "pre_scalarj0");
	RecordingSink other;
	e.setArguments(other, "post_");
	EXPECT_EQ(other.values.count("post_scalarj0"), 1u);

	// One constant met twice in a pass declares and binds its uniform once.
	Scalar<double> s(7.0);
	// These two objects hold the state of a pass. Handing the same pair to both calls makes the
	// second a repeat within that pass; a fresh pair would begin a new one.
	internal::GlNames names;
	internal::GlCounters counters;
	s.tagAndAssignNames(names, counters, "");
	EXPECT_TRUE(s.declaresUniform());
	s.tagAndAssignNames(names, counters, "");
	EXPECT_EQ(s.glName(), "scalard0");
	EXPECT_FALSE(s.declaresUniform());
	RecordingSink none;
	// With the declaration gone, binding must stay silent too, and the result tells that this node
	// did not bind.
	EXPECT_FALSE(s.setArguments(none, ""));
	EXPECT_TRUE(none.values.empty());
}

TEST(ImageMathGlsl, ChannelWiseConstants)
{
	// Three ways to hold the values: a fixed length of 3, a run-time length of 1 and a fixed
	// length of 2 in float.
	const auto e = ChannelWiseScalar<double, 3>(Eigen::Vector3d(1, 2, 3)) * ChannelWiseScalar<double>(Eigen::VectorXd::Constant(1, 4.0)) +
	               ChannelWiseScalar<float, 2>(Eigen::Vector2f(1, 2));
	// Missing channels are filled with zeros, but a single value is spread over all four: vec4(x)
	// repeats x, so it scales every channel.
	EXPECT_EQ(e.evalString(true), "((vec4(channelWiseScalard0, 0.0))*(vec4(channelWiseScalard1)))+(vec4(channelWiseScalarf0, 0.0, 0.0))");
	std::string uniforms;
	e.getUniformDefinitionList(uniforms);
	EXPECT_EQ(uniforms, "uniform vec3 channelWiseScalard0;\nuniform float channelWiseScalard1;\nuniform vec2 channelWiseScalarf0;\n");
	RecordingSink sink;
	e.setArguments(sink, "");
	EXPECT_EQ(sink.values["channelWiseScalard0"], "vec3");
	// A list of one value is declared as a float, so it has to be bound as a plain number and not
	// as a vector of length 1.
	EXPECT_EQ(sink.values["channelWiseScalard1"], "double 4.000000");
}

TEST(ImageMathGlsl, LeavesAndInnerNodes)
{
	auto img = makeImage(PixelType::UByte, 4, 4, 1, 3);
	auto vol = makeImage(PixelType::Float, 4, 4, 4, 1);
	// A and R read the same image, R without its shift and scale. V has several slices and needs a
	// 3D sampler.
	const Array<SharedImage> A(*img), R(*img, true), V(*vol);

	// Names follow the order of the tree: condition, first choice, second choice. GLSL's mix takes
	// its second argument where the condition holds, so the text shows the second choice first and
	// image2 appears ahead of image1. Forcing the CPU does not change the text.
	const auto e = select(A.channel(0) > 1.0, cast<float>(R).swizzle({2, 1, 0}),
	                      combineChannels(V.block({0, 0, 1}, {4, 4, 1}), 0.5).swizzle({0, 1, 1}))
	                   .channelLength()
	                   .forceCPU();
	// Every node's value is a vec4; a swizzle repeats its last channel, a select decides on channel 0.
	EXPECT_EQ(e.evalString(true), "vec4(length( (mix(((vec4((qv_readBlock(image2, image2_map, image2_wrap, image2_border, image2_scale, "
	                              "image2_shift)).x, (vec4(scalard1)).x, 0.0, 0.0)).xyyy), ((vec4(texture(image1, qv_texCoord))).zyxx), "
	                              "bvec4(bool((vec4(greaterThan((((texture(image0, qv_texCoord) / image0_scale - image0_shift)).xxxx), "
	                              "(vec4(scalard0))))).x)))).xyz))");
	std::string uniforms;
	// The raw leaf declares its sampler alone, while the leaf read through a block also needs a
	// matrix, a wrap mode and a border colour for reads at shifted positions.
	e.getUniformDefinitionList(uniforms);
	EXPECT_EQ(uniforms, "uniform sampler2D image0;\nuniform float image0_shift;\nuniform float image0_scale;\nuniform float scalard0;\n"
	                    "uniform sampler2D image1;\n"
	                    "uniform sampler3D image2;\nuniform float image2_shift;\nuniform float image2_scale;\nuniform mat4 image2_map;\n"
	                    "uniform int image2_wrap;\nuniform vec4 image2_border;\n"
	                    "uniform float scalard1;\n");
	RecordingSink sink;
	e.setArguments(sink, "");
	EXPECT_EQ(sink.values["image0_scale"], "double 1.000000");
	EXPECT_EQ(sink.values["image2_map"], "mat4");
	EXPECT_EQ(sink.values["image2_wrap"], "int " + std::to_string(int(Wrap::ClampToEdge)));
	EXPECT_EQ(sink.values["image2_border"], "vec4");
	EXPECT_EQ(sink.values.count("image1_shift"), 0u); // raw leaves bind no mapping

	std::vector<internal::GlImageBinding> images;
	e.collectImages(images);
	ASSERT_EQ(images.size(), 3u);
	EXPECT_EQ(images[1].name, "image1");
	// The same image is listed twice, since each leaf has a sampler and a raw flag of its own.
	EXPECT_EQ(images[1].image, img.get());
	EXPECT_TRUE(images[1].raw);
	EXPECT_EQ(images[2].image, vol.get());

	// A copied leaf is named anew in the next pass; filter and wrap report whether they changed.
	Array<SharedImage> named(*img);
	// Called only to run the naming pass; the text is not used.
	named.evalString(true);
	EXPECT_EQ(named.glName(), "image0");
	Array<SharedImage> copy(named);
	// The copy does not take over the name, so two leaves copied from one another cannot end up
	// sharing a uniform by accident.
	EXPECT_EQ(copy.glName(), "uninitialized");
	EXPECT_TRUE(copy.setWrap(Wrap::Repeat));
	// Setting the value already in place reports no change.
	EXPECT_FALSE(copy.setWrap(Wrap::Repeat));
	EXPECT_TRUE(copy.setMagFilter(MagFilter::Linear));
}

TEST(ImageMathGlsl, CoordinatesAndNoise)
{
	auto img = makeImage(PixelType::Float, 4, 4, 1, 1);
	const auto e = makeCoordinates(*img).channel(0) * makeNoise(*img, NoiseType::Gaussian, 0.0f, 1.0f, 3);
	// Both generated values appear only by name here. Their formulas stand in the variable
	// definitions, which have to precede this text in a shader.
	EXPECT_EQ(e.evalString(true), "((coordinates0).xxxx)*(noise0)");
	std::string uniforms, variables;
	e.getUniformDefinitionList(uniforms);
	e.getVariableDefinitionList(variables);
	// The two float parameters of the noise draw their names from the common scalar counter, while
	// the seed and strides are named after the noise itself.
	EXPECT_EQ(uniforms, "uniform mat4 coordinates0_matrix;\nuniform float scalarf0;\nuniform float scalarf1;\nuniform uint noise0_seed;\n"
	                    "uniform uvec4 noise0_strides;\n");
	// These lines read the uniforms listed above, so they belong after the uniform declarations.
	EXPECT_EQ(variables,
	          "vec4 coordinates0 = coordinates0_matrix * vec4(qv_pixel, 1.0);\n"
	          "vec4 noise0 = qv_noise4(0, qv_pixel, noise0_strides, noise0_seed, scalarf0, scalarf1);\n");
	RecordingSink sink;
	EXPECT_TRUE(e.setArguments(sink, ""));
	// The expected seed comes from a second noise node with equal arguments, which shows that the
	// hash depends on the arguments and not on the object.
	EXPECT_EQ(sink.values["noise0_seed"], "uint " + std::to_string(makeNoise(*img, NoiseType::Gaussian, 0, 1, 3).hashedSeed()));
	EXPECT_EQ(sink.values["coordinates0_matrix"], "mat4");
	// Looks for one statement of the noise function word for word, so a changed constant or shift
	// in it is noticed.
	EXPECT_NE(Noise::glslFunctions().find("uint w = ((s >> ((s >> 28u) + 4u)) ^ s) * 277803737u;"), std::string::npos);
}

TEST(ImageMathGlsl, EveryNodeValueIsAVec4)
{
	auto img = makeImage(PixelType::Float, 2, 2, 1, 1);
	// A raw leaf reads the texture without shift and scale, which keeps the expected texts short.
	const Array<SharedImage> R(*img, true);
	const std::string t = "texture(image0, qv_texCoord)";
	// Each evalString(true) is a pass of its own, so every row starts again at image0 and
	// scalari0. Integer casts pass the limits of the target type to the shader: int8_t gives -128
	// and 127. Comparisons are wrapped in vec4, and an empty swizzle becomes zeros. Combining one
	// channel with two leaves one to fill with 0.0.
	const std::pair<std::string, std::string> cases[] = {
	    {cast<int8_t>(R).evalString(true), "qv_castInteger(" + t + ", -128.0, 127.0)"},
	    {cast<uint32_t>(R).evalString(true), "qv_castInteger(" + t + ", 0.0, 4294967295.0)"},
	    {cast<bool>(R).evalString(true), "vec4(notEqual((" + t + "), vec4(0.0)))"},
	    {cast<float>(R).evalString(true), "vec4(" + t + ")"},
	    {(R < 1).evalString(true), "vec4(lessThan((" + t + "), (vec4(scalari0))))"},
	    {R.swizzle({}).evalString(true), "vec4(0.0)"},
	    {R.channel(0).evalString(true), "(" + t + ").xxxx"},
	    // (the second copy of the leaf is a leaf of its own)
	    {combineChannels(R, R.swizzle({0, 0})).evalString(true), "vec4((" + t + ").x, ((texture(image1, qv_texCoord)).xxxx).xy, 0.0)"},
	    {R.channelSum().evalString(true), "vec4((" + t + ").x)"},
	};
	for (const auto& [got, expected] : cases)
		EXPECT_EQ(got, expected);
	// A GPU value holds four channels, so five constants stay on the CPU.
	EXPECT_EQ(ChannelWiseScalar<double>(Eigen::VectorXd::Ones(5)).deviceStrategy(), CPU);
	EXPECT_EQ(ChannelWiseScalar<double>(Eigen::VectorXd::Ones(4)).deviceStrategy(), Any);
	EXPECT_NE(internal::glslSupportFunctions().find("vec4 qv_readBlock(sampler3D s, mat4 map, int wrap, vec4 border)"), std::string::npos);
}
