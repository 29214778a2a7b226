/*
 * Runs the same sum, x * 0.5 + 1, on the GPU and on the host image and expects equal stored
 * pixels.
 */
#include "GlTest.h"

using namespace Quorvane;
using namespace Quorvane::GlTest;
using namespace Quorvane::ImageMath;

class GlSmoke : public GlFixture
{
};

TEST_F(GlSmoke, ScaledSum)
{
	auto a = makeImage(PixelType::UByte, 4, 3, 1, 1, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12});
	auto g = onGpu(*a);
	makeArray(*g) = makeArray(*g) * 0.5 + 1;
	EXPECT_TRUE(g->isGlNewer());
	makeArray(*a) = makeArray(*a) * 0.5 + 1;
	EXPECT_EQ(stored(*g), stored(*a));
}
