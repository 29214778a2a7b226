/*
 * Runs four channel and label operations on a machine without OpenGL. Forced to the GPU, an
 * operation must throw a message that names it; left at its default device, it must still return a
 * result. Where a context can be made, the test skips itself.
 */
#include "host/gl/ContextManager.h"
#include "ml/DataItem.h"
#include "ml/fixtures/ChannelTestUtils.h"
#include "ml/fixtures/SamplerTestUtils.h"
#include "ml/operations/channels/AddCenterBoxOperation.h"
#include "ml/operations/channels/ArgMaxOperation.h"
#include "ml/operations/channels/ImageMathOperation.h"
#include "ml/operations/labels/OneHotOperation.h"

#include <gtest/gtest.h>

#include <functional>

using namespace Quorvane;
using namespace Quorvane::ML;
using namespace Quorvane::ML::TestSupport;

TEST(ChannelOperationsWithoutGl, ForceGpuFailsClearlyAndTheDefaultRunsOnTheCpu)
{
	if (GL::ContextManager::get().available())
		GTEST_SKIP() << "OpenGL is available here; ctest runs this test again without it.";
	auto scores = setOf({GlTest::makeImage(PixelType::Float, 3, 2, 1, 2, {0, 1, 1, 0})});
	auto labels = setOf({GlTest::makeImage(PixelType::UByte, 3, 2, 1, 1, {1, 0})}, Data::LABEL);
	struct Case
	{
		const char* name;
		// A function instead of an object, so that the forced and the default run start from
		// separate, fresh operations.
		std::function<std::unique_ptr<Operation>()> make;
		std::shared_ptr<SharedImageSet> input;
	};
	const Case cases[] = {
	    {"ArgMaxOperation", [] { return std::make_unique<ArgMaxOperation>(); }, scores},
	    {"AddCenterBoxOperation", [] { return std::make_unique<AddCenterBoxOperation>(1); }, scores},
	    {"OneHotOperation", [] { return std::make_unique<OneHotOperation>(2); }, labels},
	    {"ImageMathOperation", [] { return std::make_unique<ImageMathOperation>("y=sis*2", ""); }, scores},
	};
	for (const Case& c : cases)
	{
		auto forced = c.make();
		forced->setComputingDevice(ComputingDevice::ForceGPU);
		// Searching backwards from position 0 can match only at the start, so this compares the
		// beginning of the message and leaves its ending open.
		EXPECT_EQ(operationError([&] { forced->process(std::shared_ptr<SharedImageSet>(c.input)); })
		              .rfind(std::string("[ML.") + c.name + "] was forced to run on GPU, but no OpenGL context can be made (no GL", 0),
		          0u)
		    << c.name;
		auto byDefault = c.make();
		EXPECT_NE(byDefault->process(std::shared_ptr<SharedImageSet>(c.input)), nullptr) << c.name;
	}
}
