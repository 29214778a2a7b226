/*
 * Runs fragment shaders into GPU images and compares the pixels read back with exact expected
 * values. A test builds an ImageProgram from source text or a shader path, sets its uniforms by
 * name, calls compute on a target image and fetches the result through the fixture's read helper.
 * Where an image is passed as an argument, it is set before compute and released afterwards with
 * unbindImages. Besides drawing, the tests pin down which regions, argument types and shader
 * sources are refused with an exception, and that storing and rounding agree with the CPU.
 */
#include "GlTest.h"

#include "host/gl/GlImage.h"
#include "host/gl/Program.h"
#include "host/gl/Sampler.h"

#include <cmath>
#include <limits>

using namespace Quorvane;
using namespace Quorvane::GlTest;
using namespace Quorvane::ImageMath;

// The temporary SharedImage in read holds just the GPU copy, so stored() can only get its values
// from the GPU and no older CPU pixels can hide a wrong draw.
class GlProgram : public GlFixture
{
protected:
	/// Downloads a GPU-only image.
	static std::vector<double> read(const std::shared_ptr<GlImage>& gl) { return stored(SharedImage(std::shared_ptr<GpuImage>(gl))); }
};

TEST_F(GlProgram, DrawsEverySliceOfARegion)
{
	auto program = GL::ImageProgram::fromSource("pixels", "uniform float u_add;\n"
	                                                      "void main() { qv_fragColor = vec4(qv_outputPixel(), 1.0) + u_add; }\n");
	auto target = std::make_shared<GlImage>(PixelType::Float, 3, 2, 4, 3);
	program->setArgument("u_add", 0.5);
	// The cuboid is an origin and a size: x 1 to 2, y 0 to 1 and z 1 to 2 are drawn, out of 3 x 2
	// x 4 pixels.
	program->compute(*target, GL::ImageProgram::Cuboid{{1, 0, 1}, {2, 2, 2}});
	const std::vector<double> v = read(target);
	for (int z = 0; z < 4; ++z)
		for (int y = 0; y < 2; ++y)
			for (int x = 0; x < 3; ++x)
			{
				const bool inside = x >= 1 && z >= 1 && z <= 2;
				// Channels are interleaved, then x, y and z follow: pixel (1, 0, 1) starts at ((1
				// * 2 + 0) * 3 + 1) * 3 = 21. Its first channel holds x + 0.5 = 1.5 and its third
				// z + 0.5 = 1.5, while pixels outside the region must still be zero.
				const size_t i = ((size_t(z) * 2 + y) * 3 + x) * 3;
				EXPECT_EQ(v[i], inside ? x + 0.5 : 0.0) << x << " " << y << " " << z;
				EXPECT_EQ(v[i + 2], inside ? z + 0.5 : 0.0);
			}
	// Starting at x = 2 with a width of 2 would end at 4, past the target's width of 3.
	EXPECT_THROW(program->compute(*target, GL::ImageProgram::Cuboid{{2, 0, 0}, {2, 1, 1}}), std::invalid_argument);
}

TEST_F(GlProgram, StoresByTheRuleOfTheTargetPixelType)
{
	auto program = GL::ImageProgram::fromSource("constant", "uniform float u_value;\nvoid main() { qv_fragColor = vec4(u_value); }\n");
	// The store table of the CPU, for the pixel types the GPU holds; its values reach the GPU in single
	// precision, so integer cases whose value a float cannot hold are left out.
	int checked = 0;
	for (const ImageMathTest::StoreCase& c : ImageMathTest::storeCases())
	{
		if (!GlImage::supports(c.type, 1) || (isIntegerPixelType(c.type) && double(float(c.value)) != c.value))
			continue;
		auto target = std::make_shared<GlImage>(c.type, 2, 1, 1, 1);
		program->setArgument("u_value", c.value);
		program->compute(*target);
		const std::vector<double> got = read(target);
		// NaN compares unequal to itself, so these cases need isnan instead of the vector
		// comparison.
		if (std::isnan(c.expected))
			EXPECT_TRUE(std::isnan(got[0]) && std::isnan(got[1])) << pixelTypeName(c.type);
		else
			EXPECT_EQ(got, std::vector<double>(2, c.expected)) << pixelTypeName(c.type) << " " << c.value;

		// The image-math evaluator stores by the same rule.
		auto evaluated = onGpu(*makeImage(c.type, 2, 1, 1, 1));
		ImageMath::makeArray(*evaluated) = c.value;
		// Shows that the assignment ran on the GPU; a CPU evaluation could give the same values
		// and prove nothing about the shader path.
		EXPECT_TRUE(evaluated->isGlNewer());
		if (!std::isnan(c.expected))
		{
			EXPECT_EQ(stored(*evaluated), std::vector<double>(2, c.expected)) << pixelTypeName(c.type) << " " << c.value;
		}
		++checked;
	}
	// Guards against the filter above skipping so many cases that the loop passes without testing
	// much.
	EXPECT_GE(checked, 20);
	auto target = std::make_shared<GlImage>(PixelType::Float, 1, 1, 1, 1);
	program->setArgument("u_value", -0.0);
	program->compute(*target);
	// Negative zero must be stored as positive zero. The sign bit is checked because -0.0 == 0.0
	// would let either pass.
	EXPECT_FALSE(std::signbit(read(target)[0]));
}

TEST_F(GlProgram, BuildFailuresNameTheShaderAndCarryTheLog)
{
	try
	{
		GL::ImageProgram::fromSource("broken shader", "void main() { qv_fragColor = undeclaredThing; }\n");
		// FAIL returns from the test rather than throwing a runtime_error, so the handler below
		// sees only the build failure.
		FAIL() << "a shader that does not compile was accepted";
	}
	catch (const std::runtime_error& e)
	{
		const std::string what = e.what();
		EXPECT_NE(what.find("broken shader"), std::string::npos) << what;
		EXPECT_NE(what.find("does not compile"), std::string::npos) << what;
		EXPECT_NE(what.find("undeclaredThing"), std::string::npos) << what;
	}
	try
	{
		GL::ImageProgram program("QuorvaneLib/GL/NoSuchShader.frag");
		FAIL() << "a missing shader was accepted";
	}
	catch (const std::runtime_error& e)
	{
		EXPECT_NE(std::string(e.what()).find("QuorvaneLib/GL/NoSuchShader.frag"), std::string::npos);
	}
}

TEST_F(GlProgram, ArgumentsFollowTheUniformTypes)
{
	auto program =
	    GL::ImageProgram::fromSource("arguments", std::string(GL::ImageProgram::genericSamplerDefine(false)) +
	                                                  "uniform SAMPLER u_image;\n"
	                                                  "uniform ivec3 u_offset;\n"
	                                                  "uniform bool u_flag;\n"
	                                                  "uniform vec4 u_weights;\n"
	                                                  "void main()\n"
	                                                  "{\n"
	                                                  "\tvec4 v = texture(u_image, COORD(qv_outputCoord()));\n"
	                                                  "\tqv_fragColor = u_flag ? v * u_weights + vec4(u_offset, 0.0) : vec4(-1.0);\n"
	                                                  "}\n");
	// The temporary vector dies at the end of this statement, so its pointer is valid only during
	// construction.
	auto input = std::make_shared<GlImage>(PixelType::Float, 2, 1, 1, 2, std::vector<float>{1, 2, 3, 4}.data());
	auto output = std::make_shared<GlImage>(PixelType::Float, 2, 1, 1, 2);
	program->setArgument("u_image", *input);
	program->setArgument("u_offset", Eigen::Vector3i(10, 20, 30));
	program->setArgument("u_flag", true);
	program->setArgument("u_weights", Eigen::Vector4d(2, 3, 0, 0));
	program->setArgument("u_unused", 1.0); // unused names are ignored, as GL ignores them
	program->compute(*output);
	program->unbindImages();
	// The input pixels are (1, 2) and (3, 4). The first gives 1 * 2 + 10 = 12 and 2 * 3 + 20 = 26,
	// the second 3 * 2 + 10 = 16 and 4 * 3 + 20 = 32; the offset's 30 falls in a channel the
	// output lacks.
	EXPECT_EQ(read(output), (std::vector<double>{12, 26, 16, 32}));

	EXPECT_THROW(program->setArgument("u_weights", Eigen::Vector2d(1, 2)), std::invalid_argument);
	EXPECT_THROW(program->setArgument("u_offset", *input), std::invalid_argument);
	// Two slices make this a 3D texture, which does not fit the 2D sampler declared by
	// genericSamplerDefine(false).
	auto volume = std::make_shared<GlImage>(PixelType::Float, 2, 1, 2, 1);
	EXPECT_THROW(program->setArgument("u_image", *volume), std::invalid_argument);
	// Drawing into an image the program reads is refused rather than left undefined.
	program->setArgument("u_image", *output);
	EXPECT_THROW(program->compute(*output), std::invalid_argument);
	program->unbindImages();
}

TEST_F(GlProgram, TheHostResamplingShaderReproducesItsInputUnderTheIdentity)
{
	for (bool nearest : {true, false})
	{
		const std::string defines = std::string(nearest ? "#define NEAREST_NEIGHBOR\n" : "") + "#define FILTER_2D\n";
		GL::ImageProgram program("QuorvaneLib/GL/ImageResampling.frag", defines, false, 0, 2);
		auto input = std::make_shared<GlImage>(PixelType::UByte, 3, 2, 1, 1, std::vector<uint8_t>{1, 2, 3, 4, 5, 6}.data());
		auto output = std::make_shared<GlImage>(PixelType::UByte, 3, 2, 1, 1);
		GL::Sampler sampler;
		sampler.setWrap(GL::Sampler::ClampToBorder);
		// With equal sizes and an identity matrix each output pixel samples a texel centre, so
		// linear filtering must give the same values as nearest.
		sampler.setFilter(nearest ? GL::Sampler::Nearest : GL::Sampler::Linear);
		program.setArgument("_inTextureSize", Eigen::Vector3i(3, 2, 1));
		program.setArgument("_outTextureSize", Eigen::Vector3i(3, 2, 1));
		program.setArgument("_overallMatrix", Eigen::Matrix4d::Identity());
		program.setArgument("_overrideBoundCheck", true);
		program.setArgument("_texture", *input, &sampler);
		program.setArgument("_facts", Eigen::Vector3i(1, 1, 1));
		program.compute(*output);
		program.unbindImages();
		EXPECT_EQ(read(output), (std::vector<double>{1, 2, 3, 4, 5, 6}));
	}
}

TEST_F(GlProgram, RoundTakesHalvesAwayFromZeroAsOnTheCpu)
{
	auto program = GL::ImageProgram::fromSource("rounding", "uniform float u_value;\n"
	                                                        "void main() { qv_fragColor = vec4(round(u_value), round(-u_value), "
	                                                        "round(vec2(u_value + 1.0, 0.49999997))); }\n");
	auto target = std::make_shared<GlImage>(PixelType::Float, 1, 1, 1, 4);
	program->setArgument("u_value", 2.5);
	program->compute(*target);
	// Halves tell the rounding rules apart: 2.5 must give 3, where rounding to even gives 2. The
	// value 0.49999997 catches floor(x + 0.5), since that sum rounds up to 1.0 in single precision
	// and would yield 1 instead of 0.
	EXPECT_EQ(read(target), (std::vector<double>{std::round(2.5), std::round(-2.5), std::round(3.5), 0.0}));
}
