/*
 * Runs AddPixelwisePredictionChannelOperation with models of the test engine, which computes 2 · x
 * + 1, so each expected prediction follows directly from the input value. The model configurations
 * are written to a ModelFolder, and the engine plug-in is loaded in SetUp before an operation
 * needs it. The tests follow the merged image through channel order, resampling of a cropped
 * prediction and reuse of the model, then turn to failures and the factory. The last test compares
 * the GPU result with that of the CPU.
 */
#include "host/core/Log.h"
#include "ml/fixtures/ChannelTestUtils.h"
#include "ml/fixtures/InferenceTestUtils.h"
#include "ml/fixtures/SamplerTestUtils.h"
#include "ml/framework/OperationFactory.h"
#include "ml/operations/channels/AddPixelwisePredictionChannelOperation.h"

#include <gtest/gtest.h>

using namespace Quorvane;
using namespace Quorvane::ML;
using namespace Quorvane::ML::TestSupport;

namespace
{
	/// Input values: distinct per position and channel.
	double value(int x, int y, int z, int c)
	{
		// Quarter steps in x stay below the step of 1 in y while x is at most 3: (3, 0) gives 0.75
		// and (0, 1) gives 1. A swapped axis or channel therefore changes the value.
		return 100.0 * c + 10.0 * z + y + 0.25 * x;
	}

	std::shared_ptr<SharedImageSet> input(int channels, int width = 4, int height = 4)
	{
		auto img = makeFloatImage(width, height, 1, channels, value);
		// An oblique placement makes the matrix checks meaningful, since a result with a default
		// matrix would not match.
		placeObliquely(*img);
		return setOf({img}, Data::CT);
	}

	class AddPixelwisePredictionChannel : public ::testing::Test
	{
	protected:
		void SetUp() override { loadTestEnginePlugin(); }
		ModelFolder folder; // the affine engine: 2 · x + 1
	};
} // namespace

TEST_F(AddPixelwisePredictionChannel, AppendsThePredictionAfterTheInputChannels)
{
	// Three input channels and a model of two output channels: five channels, the input's first.
	AddPixelwisePredictionChannelOperation op(folder.write("model.yaml", affineModel("", "  OutputChannels: 2\n")));
	op.setComputingDevice(ComputingDevice::ForceCPU);
	auto in = input(3);
	Log::ScopedCapture capture(Log::Debug);
	auto out = op.processImages(in);
	ASSERT_TRUE(out && out->size() == 1);
	const SharedImage& merged = *out->get(0);
	EXPECT_EQ(merged.descriptor().channels, 5);
	EXPECT_EQ(merged.descriptor().dimensions(), Eigen::Vector3i(4, 4, 1));
	EXPECT_TRUE(merged.matrix().isApprox(in->get(0)->matrix()));
	// Channels 3 and 4 are the model's outputs for input channels 0 and 1. At (1, 2) channel 4 is
	// 2 · 102.25 + 1 = 205.5.
	EXPECT_LT(
	    maxDifference(merged, [](int x, int y, int z, int c) { return c < 3 ? value(x, y, z, c) : 2.0 * value(x, y, z, c - 3) + 1.0; }),
	    1e-3);
	EXPECT_EQ(in->get(0)->descriptor().channels, 3) << "the input is left as it is";

	// The model is made once and serves every later call.
	const MachineLearningModel* model = op.model();
	ASSERT_NE(model, nullptr);
	op.processImages(input(3));
	EXPECT_EQ(op.model(), model);
	// The capture at debug level spans both calls, so one engine call per processed image adds up
	// to two, although the model was made only once.
	EXPECT_EQ(engineCalls(capture.sink()).size(), 2u);
}

TEST_F(AddPixelwisePredictionChannel, APredictionOnAnotherGridIsResampledOntoTheInput)
{
	// The model crops to the 2 × 2 pixels at (1, 1): its prediction covers them only, the rest of the grid is 0.
	AddPixelwisePredictionChannelOperation op(
	    folder.write("model.yaml", affineModel("", "", "- Crop:\n    size: [2, 2, 1]\n    offset: [1, 1, 0]\n")));
	op.setComputingDevice(ComputingDevice::ForceCPU);
	auto out = op.processImages(input(1));
	ASSERT_TRUE(out);
	const SharedImage& merged = *out->get(0);
	EXPECT_EQ(merged.descriptor().dimensions(), Eigen::Vector3i(4, 4, 1));
	EXPECT_EQ(merged.descriptor().channels, 2);
	EXPECT_LT(maxDifference(merged,
	                        [](int x, int y, int z, int c)
	                        {
		                        if (c == 0)
			                        return value(x, y, z, 0);
		                        // The crop covers x and y from 1 to 2. At (1, 1) the input is 1.25
		                        // and the prediction 3.5; at (0, 0) the prediction channel is 0.
		                        const bool inside = x >= 1 && x < 3 && y >= 1 && y < 3;
		                        return inside ? 2.0 * value(x, y, z, 0) + 1.0 : 0.0;
	                        }),
	          1e-3);
}

TEST_F(AddPixelwisePredictionChannel, FailuresAndConfiguration)
{
	// Without a model file every call fails, and tries again.
	AddPixelwisePredictionChannelOperation none;
	// The second round shows that the first failure leaves no state behind that would change the
	// outcome of a later call.
	for (int i = 0; i < 2; ++i)
		EXPECT_EQ(operationError([&] { none.processImages(input(1)); }),
		          "[ML.AddPixelwisePredictionAsChannelOperation] Could not create the model");
	EXPECT_EQ(none.model(), nullptr);

	// Here the model can be created and the engine throws while predicting, which is reported with
	// a different message.
	AddPixelwisePredictionChannelOperation failing(folder.write("failing.yaml", affineModel("", "  Fail: throw\n")));
	failing.setComputingDevice(ComputingDevice::ForceCPU);
	EXPECT_EQ(operationError([&] { failing.processImages(input(1)); }),
	          "[ML.AddPixelwisePredictionAsChannelOperation] Error during prediction");

	Log::ScopedCapture capture(Log::Warning);
	auto empty = std::make_shared<SharedImageSet>();
	// The operation without a model returns the very same set instead of failing, so the check for
	// empty input comes before the model is created.
	EXPECT_EQ(none.processImages(empty), empty);
	EXPECT_TRUE(capture->contains("Input SharedImageSet is empty.", Log::Warning));

	expectRequiredKey("AddPixelwisePredictionChannel", Properties(), "config_path");
	Properties p;
	// Only failing.yaml is written in this test, so creating the operation must not require the
	// model to load.
	p.setParam("config_path", folder.file("model.yaml"));
	auto created = getCppOperationFactory()->create("AddPixelwisePredictionChannel", p);
	ASSERT_NE(created, nullptr);
	EXPECT_EQ(created->name(), "AddPixelwisePredictionAsChannelOperation");
	EXPECT_TRUE(created->doesNotModifyInput());
}

class AddPixelwisePredictionChannelOnGpu : public ShaderGlFixture
{
protected:
	void SetUp() override
	{
		ShaderGlFixture::SetUp();
		// A skip in the base SetUp only returns from that function, so the derived one has to ask
		// before it goes on.
		if (!IsSkipped())
			loadTestEnginePlugin();
	}
	ModelFolder folder;
};

TEST_F(AddPixelwisePredictionChannelOnGpu, ResamplesOnTheGpuAsOnTheCpu)
{
	const std::string model = folder.write("model.yaml", affineModel("", "", "- Crop:\n    size: [3, 2, 1]\n    offset: [1, 1, 0]\n"));
	AddPixelwisePredictionChannelOperation cpu(model), gpu(model);
	cpu.setComputingDevice(ComputingDevice::ForceCPU);
	gpu.setComputingDevice(ComputingDevice::ForceGPU);
	auto in = input(2, 5, 4);
	const std::vector<double> a = storedFrames(*cpu.processImages(in)), b = storedFrames(*gpu.processImages(in));
	ASSERT_EQ(a.size(), b.size());
	// The tolerance is relative above 1 and absolute below: 0.001 for a 0 outside the crop, about
	// 0.2 for a prediction near 200.
	for (size_t i = 0; i < a.size(); ++i)
		EXPECT_NEAR(b[i], a[i], 1e-3 * std::max(1.0, std::abs(a[i]))) << i;
}
