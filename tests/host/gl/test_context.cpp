/*
 * Checks which GL context is current on which thread, what contexts share, and when one is made at
 * all. The GlContext tests start with the fixture's context current and look at the rest from
 * fresh threads through onOtherThread; the value of a Counter, held once per context, tells which
 * context is current. The GlRenderer tests do without the fixture and ask the manager about the
 * renderer while a scope sets or unsets QUORVANE_GL_SOFTWARE.
 */
#include "GlTest.h"

#include "host/gl/GlImage.h"
#include "host/gl/InstanceManager.h"

#include <cstdio>
#include <cstdlib>
#include <thread>

using namespace Quorvane;
using namespace Quorvane::GlTest;
using namespace Quorvane::ImageMath;

namespace
{
	// A context nobody has written to yet reads 0 here, so a 0 after another value was stored
	// means that a different context is current.
	struct Counter : GL::InstanceManager<Counter>
	{
		int value = 0;
	};

	// Joining before the return lets the callers' lambdas capture locals by reference and lets the
	// results be read without a lock. An ASSERT inside the lambda leaves only the lambda, not the
	// test.
	template <typename F> void onOtherThread(F&& f)
	{
		std::thread t(std::forward<F>(f));
		t.join();
	}
} // namespace

class GlContext : public GlFixture
{
};

TEST_F(GlContext, ReportsTheRendererAndKeepsOneContextPerThread)
{
	EXPECT_NE(GL::ContextManager::get().status().find("OpenGL"), std::string::npos) << GL::ContextManager::get().status();
	EXPECT_TRUE(GL::ContextManager::hasCurrent());
	EXPECT_TRUE(isGlContextCurrent());

	Counter::instance().value = 7;
	EXPECT_EQ(Counter::instance().value, 7);
	// The starting values are the opposite of what is expected, so a lambda that stops early
	// cannot pass the checks below.
	int otherBefore = -1, otherAfter = -1;
	bool currentBefore = true;
	onOtherThread(
	    [&]
	    {
		    currentBefore = GL::ContextManager::hasCurrent();
		    ASSERT_TRUE(GL::ContextManager::get().makeCurrent());
		    otherBefore = Counter::instance().value;
		    Counter::instance().value = 3;
		    otherAfter = Counter::instance().value;
	    });
	EXPECT_FALSE(currentBefore);
	EXPECT_EQ(otherBefore, 0); // the other thread's context has instances of its own
	EXPECT_EQ(otherAfter, 3);
	EXPECT_EQ(Counter::instance().value, 7);
}

TEST_F(GlContext, ImagesAreSharedBetweenTheContextsOfThreads)
{
	// Written on the GPU by another thread's context, read back here: the reader waits for the writer.
	auto img = makeImage(PixelType::Float, 8, 4, 1, 1, std::vector<double>(32, 1.0));
	img->gl();
	onOtherThread(
	    [&]
	    {
		    ASSERT_TRUE(GL::ContextManager::get().makeCurrent());
		    // 1 * 5 + 2 gives the 7 expected in all 32 elements (8 x 4 pixels, one channel).
		    makeArray(*img) = makeArray(*img) * 5 + 2;
	    });
	EXPECT_TRUE(img->isGlNewer());
	EXPECT_EQ(stored(*img), std::vector<double>(32, 7.0));

	// And the other way round: a texture made here is read by a thread without a context of its own yet.
	auto here = makeImage(PixelType::UShort, 3, 2, 1, 1, {1, 2, 3, 4, 5, 6});
	std::shared_ptr<SharedImage> gpuOnly = std::make_shared<SharedImage>(here->clone()->sharedGl());
	// After this write the newest pixels, 11 to 16, are on the GPU, so the other thread has to
	// fetch them from there.
	makeArray(*gpuOnly) = makeArray(*gpuOnly) + 10;
	std::vector<double> seen;
	onOtherThread([&] { seen = stored(*gpuOnly); });
	EXPECT_EQ(seen, (std::vector<double>{11, 12, 13, 14, 15, 16}));
}

TEST_F(GlContext, ACreatedContextIsCurrentUntilDestroyed)
{
	Counter::instance().value = 5;
	{
		auto context = GL::ContextManager::get().createContext();
		ASSERT_TRUE(context->valid());
		EXPECT_TRUE(GL::ContextManager::hasCurrent());
		EXPECT_EQ(Counter::instance().value, 0);
		// Declared after the context, so it is destroyed first, while its context still exists.
		GL::SyncObject fence;
		EXPECT_TRUE(fence.wait());
	}
	// The thread's own context is current again.
	EXPECT_EQ(Counter::instance().value, 5);

	bool during = false, after = true;
	onOtherThread(
	    [&]
	    {
		    {
			    // The inner braces destroy the context before the second question; this thread had
			    // none earlier, so none may be left current.
			    auto context = GL::ContextManager::get().createContext();
			    during = GL::ContextManager::hasCurrent();
		    }
		    after = GL::ContextManager::hasCurrent();
	    });
	EXPECT_TRUE(during);
	EXPECT_FALSE(after);
}

TEST_F(GlContext, RunWithOpenGlMakesAContextCurrent)
{
	bool current = false;
	onOtherThread([&] { current = GL::ContextManager::get().runWithOpenGL([] { return GL::ContextManager::hasCurrent(); }, true); });
	EXPECT_TRUE(current);
}

TEST(GlRenderer, SoftwareRasterisersAreKnownByTheirRendererString)
{
	// "Mesa" and "LLVM" also occur in the names of hardware renderers, so neither word alone may
	// decide.
	const std::vector<std::pair<const char*, bool>> rows = {
	    {"llvmpipe (LLVM 15.0.6, 256 bits)", true},
	    {"softpipe", true},
	    {"Mesa DRI swrast", true},
	    {"Mesa X11 Software Rasterizer", true},
	    {"Mesa Intel(R) UHD Graphics 620 (KBL GT2)", false},
	    {"AMD Radeon RX 6800 (navi21, LLVM 15.0.6, DRM 3.49, 6.1.0)", false},
	    {"NVIDIA GeForce RTX 3080/PCIe/SSE2", false},
	};
	for (const auto& [renderer, software] : rows)
		EXPECT_EQ(GL::ContextManager::isSoftwareRenderer(renderer), software) << renderer;
}

namespace
{
	/// Asks what a run on the CPU asks, then makes a context; the number of failed checks, each printed.
	int contextsOnlyWhenNeeded()
	{
		GL::ContextManager& gl = GL::ContextManager::get();
		const GL::Renderer renderer = gl.renderer();
		const std::string summary = gl.summary();
		const QuorvaneTest::ScopedEnvironment unset("QUORVANE_GL_SOFTWARE", nullptr);
		const bool defaults = gl.gpuForDefaults();
		int failures = 0;
		// Failures are counted instead of using EXPECT, because this runs in a death test's child
		// process, whose exit code is what the parent sees.
		auto check = [&failures](bool ok, const std::string& what)
		{
			if (!ok)
			{
				std::fprintf(stderr, "FAILED: %s\n", what.c_str());
				++failures;
			}
		};
		// Searching backwards from position 0 can only match at the start, so this is a prefix
		// test.
		check(summary.rfind("OpenGL", 0) != 0, "the summary names the renderer kind: " + summary);
		if (renderer == GL::Renderer::Software)
		{
			check(!defaults, "the GPU-if settings see no GPU in a software renderer");
			check(summary.find("the GPU-if device settings run on the CPU (QUORVANE_GL_SOFTWARE=1 makes them use it)") != std::string::npos,
			      summary);
			// Has to come before makeCurrent below, which makes a context itself.
			check(!gl.contextMade(), "asking made a context");
		}
		if (renderer != GL::Renderer::None)
		{
			check(gl.makeCurrent(), "a context can be made");
			check(gl.contextMade(), "the context is known");
		}
		return failures;
	}
} // namespace

TEST(GlRenderer, NoContextIsMadeUntilAGpuPathNeedsOne)
{
	// In a process of its own, so that no earlier test has made a context yet.
	GTEST_FLAG_SET(death_test_style, "threadsafe");
	// The count of failed checks becomes the exit code: two failures exit with 2 and fail the
	// test.
	EXPECT_EXIT(std::exit(contextsOnlyWhenNeeded()), ::testing::ExitedWithCode(0), "");
}

TEST(GlRenderer, TheSoftwareRendererServesTheDefaultsWhenChosen)
{
	GL::ContextManager& gl = GL::ContextManager::get();
	if (gl.renderer() != GL::Renderer::Software)
		GTEST_SKIP() << "needs the software renderer; here: " << gl.summary();
	{
		// The same manager is asked again below with the variable set, so its answer must follow
		// the environment at each call.
		const QuorvaneTest::ScopedEnvironment unset("QUORVANE_GL_SOFTWARE", nullptr);
		EXPECT_FALSE(gl.gpuForDefaults());
	}
	const QuorvaneTest::ScopedEnvironment chosen("QUORVANE_GL_SOFTWARE", "1");
	EXPECT_TRUE(gl.gpuForDefaults());
	EXPECT_TRUE(gl.contextMade()) << "the chosen renderer's context is made when the defaults first need it";
	EXPECT_NE(gl.summary().find("QUORVANE_GL_SOFTWARE=1 makes the GPU-if device settings use it"), std::string::npos) << gl.summary();
	EXPECT_TRUE(GL::ContextManager::isSoftwareRenderer(gl.status())) << gl.status();
}
