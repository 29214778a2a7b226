#include "GlTest.h"

#include "host/gl/GlImage.h"

#include <limits>

using namespace Quorvane;
using namespace Quorvane::GlTest;
using namespace Quorvane::ImageMath;

class GlImageTest : public GlFixture
{
};

namespace
{
	/// Values spanning the type's range: its extremes, zero and a ramp.
	std::vector<double> extremes(PixelType type, size_t n)
	{
		double lo = -1e6, hi = 1e6;
		if (isIntegerPixelType(type))
			dispatchPixelType(type,
			                  [&](auto tag)
			                  {
				                  lo = double(std::numeric_limits<decltype(tag)>::lowest());
				                  hi = double(std::numeric_limits<decltype(tag)>::max());
			                  });
		std::vector<double> v(n);
		for (size_t i = 0; i < n; ++i)
			v[i] = i == 0 ? lo : i == 1 ? hi : i == 2 ? 0.0 : (isIntegerPixelType(type) ? double(i) : double(i) * 0.37 - 3.0);
		return v;
	}
} // namespace

TEST_F(GlImageTest, EveryGpuPixelTypeRoundTripsExactly)
{
	for (PixelType type : {PixelType::Byte, PixelType::UByte, PixelType::Short, PixelType::UShort, PixelType::Float, PixelType::HFloat})
		for (int channels = 1; channels <= 4; ++channels)
			for (int slices : {1, 3})
			{
				SCOPED_TRACE(pixelTypeName(type) + " " + std::to_string(channels) + " channels, " + std::to_string(slices) + " slices");
				auto img = makeImage(type, 5, 3, slices, channels, extremes(type, size_t(15 * slices * channels)));
				GlImage gl(img->descriptor(), img->mem()->data());
				EXPECT_EQ(gl.texture().is3D(), slices > 1);
				auto back = MemImage::create(img->descriptor());
				gl.download(*back);
				SharedImage copy(std::move(back));
				EXPECT_EQ(stored(copy), stored(*img));

				// A GPU copy made from the CPU pixels, cloned on the GPU.
				auto shared = makeImage(type, 5, 3, slices, channels);
				shared->mem()->zeros();
				std::shared_ptr<GlImage> twin = std::static_pointer_cast<GlImage>(gl.clone());
				SharedImage fromGpu(twin);
				EXPECT_FALSE(fromGpu.hasMem());
				EXPECT_EQ(stored(fromGpu), stored(*img));
			}
}

TEST_F(GlImageTest, TypesWithoutAGpuFormAreRefused)
{
	for (auto [type, channels] : std::vector<std::pair<PixelType, int>>{
	         {PixelType::Int, 1}, {PixelType::UInt, 1}, {PixelType::Double, 1}, {PixelType::Float, 5}, {PixelType::UByte, 0}})
	{
		EXPECT_FALSE(GlImage::supports(type, channels));
		EXPECT_THROW(GlImage(type, 2, 2, 1, channels), std::invalid_argument);
	}
	EXPECT_THROW(GlImage(PixelType::Float, 0, 2, 1, 1), std::invalid_argument);
	EXPECT_TRUE(GlImage::supports(PixelType::HFloat, 4));
}

TEST_F(GlImageTest, DirtyFlagsKeepBothCopiesRight)
{
	auto img = makeImage(PixelType::UByte, 3, 1, 1, 1, {10, 20, 30});
	EXPECT_FALSE(img->hasGl());
	img->gl();
	EXPECT_TRUE(img->hasGl());
	EXPECT_FALSE(img->isGlNewer());

	// Changed on the GPU: the CPU copy is refreshed when read.
	makeArray(*img) = makeArray(*img) + 1;
	EXPECT_TRUE(img->isGlNewer());
	EXPECT_EQ(stored(*img), (std::vector<double>{11, 21, 31}));
	EXPECT_FALSE(img->isGlNewer());

	// Changed on the CPU: taking the pixels for writing is enough for the GPU copy to be refreshed.
	static_cast<uint8_t*>(img->mem()->data())[0] = 50;
	makeArray(*img) = makeArray(*img) * 2;
	EXPECT_TRUE(img->isGlNewer());
	EXPECT_EQ(stored(*img), (std::vector<double>{100, 42, 62}));

	// Clones of GPU-newest pixels are made on the GPU.
	makeArray(*img) = makeArray(*img) - 2;
	auto copy = img->clone();
	EXPECT_TRUE(copy->isGlNewer());
	EXPECT_FALSE(copy->hasMem());
	EXPECT_EQ(stored(*copy), (std::vector<double>{98, 40, 60}));

	// Keeping one location drops the other after bringing it up to date.
	makeArray(*img) = makeArray(*img) + 1;
	img->makeExclusive(SharedImage::GpuMemory);
	EXPECT_FALSE(img->hasMem());
	EXPECT_EQ(stored(*img), (std::vector<double>{99, 41, 61}));
	img->makeExclusive(SharedImage::CpuMemory);
	EXPECT_FALSE(img->hasGl());
	EXPECT_EQ(stored(*img), (std::vector<double>{99, 41, 61}));

	// Replacing the CPU pixels drops the GPU copy.
	img->gl();
	img->setMem(MemImage::create(img->descriptor()));
	EXPECT_FALSE(img->hasGl());
}

TEST_F(GlImageTest, DescriptorChangesReachTheGpuCopy)
{
	auto img = std::make_shared<SharedImage>(std::make_shared<GlImage>(PixelType::UByte, 2, 1, 1, 1));
	ImageDescriptor d = img->descriptor();
	d.shift = 1.0;
	d.scale = 2.0;
	img->setDescriptor(d);
	EXPECT_EQ(img->sharedGl()->descriptor().scale, 2.0);
	makeArray(*img) = 4.0; // stored (4 + 1) * 2
	EXPECT_EQ(stored(*img), (std::vector<double>{10, 10}));
	EXPECT_EQ(img->mem()->descriptor().shift, 1.0);
	d.width = 3;
	EXPECT_THROW(img->setDescriptor(d), std::invalid_argument);
}
