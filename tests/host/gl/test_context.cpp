#include "GlTest.h"

#include "host/gl/GlImage.h"
#include "host/gl/InstanceManager.h"

#include <thread>

using namespace Quorvane;
using namespace Quorvane::GlTest;
using namespace Quorvane::ImageMath;

namespace
{
	struct Counter : GL::InstanceManager<Counter>
	{
		int value = 0;
	};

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
		    makeArray(*img) = makeArray(*img) * 5 + 2;
	    });
	EXPECT_TRUE(img->isGlNewer());
	EXPECT_EQ(stored(*img), std::vector<double>(32, 7.0));

	// And the other way round: a texture made here is read by a thread without a context of its own yet.
	auto here = makeImage(PixelType::UShort, 3, 2, 1, 1, {1, 2, 3, 4, 5, 6});
	std::shared_ptr<SharedImage> gpuOnly = std::make_shared<SharedImage>(here->clone()->sharedGl());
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
