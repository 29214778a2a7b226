/*
 * Exercises drawing one image set into another with a fragment shader, and the cache of built
 * programs behind it. outputFor() prepares the target set, invokeGLShader() takes ownership of it
 * and hands it back drawn, gives null when the sets do not fit, or throws when drawing is
 * impossible. The cache is a single instance shared by the tests, so they compare its size with
 * one taken beforehand instead of with a fixed number.
 */
#include "host/gl/GlImage.h"
#include "ml/fixtures/ChannelTestUtils.h"
#include "ml/fixtures/SamplerTestUtils.h"
#include "ml/operations/ShaderUtils.h"

#include <gtest/gtest.h>

using namespace Quorvane;
using namespace Quorvane::ML;
using namespace Quorvane::ML::TestSupport;

namespace
{
	// This shader appends one channel to those of its input, which is why the outputs here have
	// one channel more.
	const std::string BoxShader = "QuorvaneML/AddCenterBoxOperation.frag";

	/// An output set of GL float images with one channel more than the input frames.
	std::unique_ptr<SharedImageSet> outputFor(const SharedImageSet& input, int frames)
	{
		auto out = std::make_unique<SharedImageSet>();
		for (int i = 0; i < frames; ++i)
		{
			// Frames beyond the input's last one reuse its shape. The input must hold at least one
			// image, as an empty set would give the index -1.
			const ImageDescriptor& d = input.get(std::min(i, input.size() - 1))->descriptor();
			out->add(std::make_shared<SharedImage>(
			    std::shared_ptr<GpuImage>(std::make_shared<GlImage>(PixelType::Float, d.width, d.height, d.slices, d.channels + 1))));
		}
		return out;
	}
} // namespace

TEST(ShaderUtils, DefinesAndCacheKeys)
{
	// The extra defines are appended unchanged after the sampler and channel count, so they have
	// to bring their own line end.
	EXPECT_EQ(ShaderUtils::shaderDefines(false, 2, "#define BACKGROUNDACTIVE\n"),
	          GL::ImageProgram::genericSamplerDefine(false) + "#define NUMCHANS 2\n#define BACKGROUNDACTIVE\n");
	EXPECT_EQ(ShaderUtils::shaderDefines(true, 1, ""), GL::ImageProgram::genericSamplerDefine(true) + "#define NUMCHANS 1\n");

	using Key = ShaderUtils::OperationShaderCache::CacheElem;
	const ShaderUtils::OperationShaderCache::CacheElemHasher hash;
	const Key a{"n", "d"}, b{"n", "d"}, c{"n", "e"};
	EXPECT_TRUE(a == b);
	EXPECT_FALSE(a == c);
	const uint64_t hn = std::hash<std::string>()("n"), hd = std::hash<std::string>()("d");
	// Shifting one hash before the XOR makes the order of the two strings count. With hashes 5 and
	// 3 the result is (5 ^ 6) >> 1 = 1, and swapped it is (3 ^ 10) >> 1 = 4.
	EXPECT_EQ(hash(a), size_t((hn ^ (hd << 1)) >> 1));
}

class ShaderUtilsOnGpu : public ShaderGlFixture
{
};

TEST_F(ShaderUtilsOnGpu, OneProgramPerShapeAndTheInputGeometry)
{
	ShaderUtils::OperationShaderCache& cache = ShaderUtils::OperationShaderCache::instance();
	const size_t before = cache.size();
	auto flat =
	    setOf({GlTest::makeImage(PixelType::Float, 3, 2, 1, 1, {1, 2, 3, 4, 5, 6}), GlTest::makeImage(PixelType::Float, 3, 2, 1, 1)});
	// Only the second frame is placed obliquely, so an output left at a default placement would
	// fail the geometry checks below.
	placeObliquely(*flat->get(1));
	auto volume = setOf({GlTest::makeImage(PixelType::Float, 3, 2, 2, 1, {7})});
	auto twoChannels = setOf({GlTest::makeImage(PixelType::Float, 3, 2, 1, 2, {8, 9})});

	// No uniforms: the box is empty, so the shader copies the input and appends zeros.
	auto out = ShaderUtils::invokeGLShader(*flat, outputFor(*flat, 2), BoxShader, "");
	ASSERT_TRUE(out);
	// Two frames of the same shape add one program, not two.
	EXPECT_EQ(cache.size(), before + 1);
	EXPECT_TRUE(out->get(0)->isGlNewer());
	// Channels are interleaved per pixel: each input value is followed by the 0 the shader
	// appended.
	EXPECT_EQ(GlTest::stored(*out->get(0)), (std::vector<double>{1, 0, 2, 0, 3, 0, 4, 0, 5, 0, 6, 0}));
	// Output frames take the matrix and spacing of their input frames, whatever they had.
	EXPECT_TRUE(out->get(1)->matrix().isApprox(flat->get(1)->matrix()));
	EXPECT_TRUE(out->get(1)->descriptor().spacing.isApprox(flat->get(1)->descriptor().spacing));

	ShaderUtils::invokeGLShader(*flat, outputFor(*flat, 2), BoxShader, "");
	EXPECT_EQ(cache.size(), before + 1) << "the same shape reuses its program";
	ShaderUtils::invokeGLShader(*volume, outputFor(*volume, 1), BoxShader, "");
	EXPECT_EQ(cache.size(), before + 2) << "3-D images get a program of their own";
	auto two = ShaderUtils::invokeGLShader(*twoChannels, outputFor(*twoChannels, 1), BoxShader, "",
	                                       std::make_pair(std::string("u_minCoord"), Eigen::Vector3d(0, 0, 0)),
	                                       std::make_pair(std::string("u_maxCoord"), Eigen::Vector3d(1, 1, 1)));
	EXPECT_EQ(cache.size(), before + 3) << "so do other channel counts";
	// Index 2 is the appended channel of the first pixel, after its two input channels. The box
	// from 0 to 1 covers the image, so it holds 1.
	EXPECT_EQ(GlTest::stored(*two->get(0))[2], 1.0);

	// A set of mixed shapes draws each image with the program of its shape.
	auto mixed = setOf({flat->getShared(0), volume->getShared(0)});
	auto drawn = ShaderUtils::invokeGLShader(*mixed, outputFor(*mixed, 2), BoxShader, "");
	ASSERT_TRUE(drawn);
	EXPECT_EQ(GlTest::stored(*drawn->get(1))[0], 7.0);
}

TEST_F(ShaderUtilsOnGpu, MismatchedSetsGiveNothing)
{
	auto three = setOf({GlTest::makeImage(PixelType::Float, 2, 2, 1, 1), GlTest::makeImage(PixelType::Float, 2, 2, 1, 1),
	                    GlTest::makeImage(PixelType::Float, 2, 2, 1, 1)});
	EXPECT_EQ(ShaderUtils::invokeGLShader(*three, outputFor(*three, 2), BoxShader, ""), nullptr);
	SharedImageSet empty;
	// The output is shaped after the other set because outputFor() cannot take an empty one.
	EXPECT_EQ(ShaderUtils::invokeGLShader(empty, outputFor(*three, 1), BoxShader, ""), nullptr);
	// A program that cannot be built throws and leaves the cache as it was.
	const size_t before = ShaderUtils::OperationShaderCache::instance().size();
	// The set sizes match here, so the exception can only come from the program and not from the
	// size check.
	EXPECT_THROW(ShaderUtils::invokeGLShader(*three, outputFor(*three, 3), "QuorvaneML/NoSuchShader.frag", ""), std::runtime_error);
	EXPECT_EQ(ShaderUtils::OperationShaderCache::instance().size(), before);
}

TEST(ShaderUtilsWithoutGl, NoGlCallWithoutAContext)
{
	if (GL::ContextManager::get().available())
		GTEST_SKIP() << "OpenGL is available here; ctest runs this test again without it.";
	auto input = setOf({GlTest::makeImage(PixelType::Float, 2, 2, 1, 1)});
	auto output = std::make_unique<SharedImageSet>();
	// Built by hand, since outputFor() creates GL images and this test runs without a context. One
	// image with one extra channel fits the input, so a mismatch cannot end the call early with
	// null.
	output->add(GlTest::makeImage(PixelType::Float, 2, 2, 1, 2));
	EXPECT_THROW(ShaderUtils::invokeGLShader(*input, std::move(output), BoxShader, ""), std::runtime_error);
}
