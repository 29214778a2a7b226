/*
 * Runs AddPositionChannelOperation on a 4x2 float image of one channel and compares the appended
 * channels with values worked out by hand. The first test sends the same input set through one
 * operation under changing configurations, setting the device again after each configure call. The
 * second looks at the device settings: what is logged, what is thrown, and how a null input is
 * answered.
 */
#include "host/core/Log.h"
#include "ml/fixtures/ChannelTestUtils.h"
#include "ml/fixtures/SamplerTestUtils.h"
#include "ml/framework/OperationFactory.h"
#include "ml/operations/channels/AddPositionChannelOperation.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace Quorvane;
using namespace Quorvane::ML;
using namespace Quorvane::ML::TestSupport;

namespace
{
	std::shared_ptr<SharedImageSet> input()
	{
		return setOf({GlTest::makeImage(PixelType::Float, 4, 2, 1, 1, {1, 2, 3, 4, 5, 6, 7, 8})});
	}
} // namespace

TEST(AddPositionChannel, AppendsCoordinatesOrDistances)
{
	AddPositionChannelOperation op;
	op.setComputingDevice(ComputingDevice::ForceCPU);
	auto set = input();
	auto coordinates = op.processImages(set);
	// One channel of the input plus x, y and z makes four.
	ASSERT_EQ(coordinates->get(0)->descriptor().channels, 4);
	// Pixel (1, 0, 0): x (1 − 2) / 2, y (0 − 1) / 1, z (0 − 0.5) / 0.5.
	const std::vector<double> v = GlTest::stored(*coordinates->get(0));
	// Pixel (1, 0, 0) is the second one stored, so with four channels it takes elements 4 to 7.
	// Its own value, 2, stays in front of the coordinates.
	EXPECT_EQ(std::vector<double>(v.begin() + 4, v.begin() + 8), (std::vector<double>{2, -0.5, -1, -1}));

	Properties p;
	p.setParam("positionInfo", 1);
	p.setParam("positionScale", 3.0);
	Log::ScopedCapture capture(Log::Warning);
	EXPECT_TRUE(op.configure(p));
	EXPECT_FALSE(capture->contains("was specified but not used")) << "the algorithm's keys are known";
	op.setComputingDevice(ComputingDevice::ForceCPU);
	auto distances = op.processImages(set);
	ASSERT_EQ(distances->get(0)->descriptor().channels, 2);
	// Element 3 is the second channel of that same pixel. Its coordinates (-0.5, -1, -1) have the
	// length sqrt(2.25) = 1.5, and the scale of 3 makes that 4.5.
	EXPECT_NEAR(GlTest::stored(*distances->get(0))[3], 3.0 * std::sqrt(0.25 + 1 + 1), 1e-6);
	EXPECT_EQ(coordinates->get(0)->descriptor().channels, 4) << "each call gives a set of its own";
	EXPECT_EQ(set->get(0)->descriptor().channels, 1) << "the input is left as it is";

	// A configuration without the keys goes back to the algorithm's defaults.
	op.configure(Properties());
	op.setComputingDevice(ComputingDevice::ForceCPU);
	EXPECT_EQ(op.processImages(set)->get(0)->descriptor().channels, 4);
}

TEST(AddPositionChannel, DeviceSettings)
{
	auto set = input();
	{
		Log::ScopedCapture capture(Log::Warning);
		AddPositionChannelOperation op;
		op.setComputingDevice(ComputingDevice::ForceCPU);
		op.processImages(set);
		EXPECT_TRUE(capture->entries().empty());
	}
	{
		Log::ScopedCapture capture(Log::Warning);
		AddPositionChannelOperation op;
		op.processImages(set);
		// The second call on the same operation must not log the message again: the count below is
		// 1, not 2.
		op.processImages(set);
		EXPECT_EQ(capture->count("not implemented on GPU, downloading image to CPU."), 1);
	}
	AddPositionChannelOperation forced;
	forced.setComputingDevice(ComputingDevice::ForceGPU);
	// Unlike the warning above, the error has to come on the second call as well as on the first.
	for (int i = 0; i < 2; ++i)
		EXPECT_EQ(operationError([&] { forced.processImages(set); }),
		          "[ML.AddPositionChannelOperation] was forced to run on GPU but is not implemented for that yet.");

	// The algorithm's keys are not unexpected, even when unexpected keys are errors.
	initialisedPlugin();
	Properties p;
	p.setParam("positionInfo", 1);
	p.setParam("error_on_unexpected_behaviour", true);
	p.setParam("device", std::string("force_cpu"));
	auto created = getCppOperationFactory()->create("AddPositionChannel", p);
	ASSERT_NE(created, nullptr);
	// The cast is unchecked, so it relies on the factory giving this type for the name. The
	// property was set as the integer 1 and is compared as text.
	EXPECT_EQ(static_cast<AddPositionChannelOperation&>(*created).algorithmProperties().paramText("positionInfo"), "1");

	Log::ScopedCapture capture(Log::Warning);
	AddPositionChannelOperation op;
	EXPECT_EQ(op.processImages(nullptr), nullptr);
	EXPECT_TRUE(capture->contains("Input SharedImageSet is nullptr.", Log::Warning));
}
