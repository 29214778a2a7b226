#include "GlTest.h"

#include "host/core/Log.h"

using namespace Quorvane;
using namespace Quorvane::GlTest;
using namespace Quorvane::ImageMath;

// Runs in either state; ctest also runs it with QUORVANE_NO_GL=1, which a build with GL treats like a
// machine without it.
TEST(GlState, EitherContextsOrAClearNoGlStateInWhichEverythingRunsOnTheCpu)
{
	GL::ContextManager& gl = GL::ContextManager::get();
	if (gl.available())
	{
		EXPECT_EQ(gl.status().rfind("no GL", 0), std::string::npos) << gl.status();
		return;
	}
	EXPECT_EQ(gl.status().rfind("no GL", 0), 0u) << gl.status();
	EXPECT_FALSE(gl.makeCurrent());
	EXPECT_FALSE(GL::ContextManager::hasCurrent());
	EXPECT_FALSE(isGlContextCurrent());
	EXPECT_FALSE(gl.createContext()->valid());
	EXPECT_EQ(gl.runWithOpenGL([] { return 5; }), 5);
	EXPECT_THROW(gl.runWithOpenGL([] { return 5; }, true), std::runtime_error);

	auto img = makeImage(PixelType::UByte, 2, 1, 1, 1, {1, 2});
	makeArray(*img) = (makeArray(*img) * 3).capStrategy(GPU);
	EXPECT_EQ(stored(*img), (std::vector<double>{3, 6}));
	EXPECT_THROW(img->gl(), std::runtime_error);
	EXPECT_FALSE(img->hasGl());
}
