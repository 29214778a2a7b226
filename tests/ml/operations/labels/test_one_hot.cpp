/*
 * Checks that a label map becomes an image with one channel per label value, on the host and with
 * OpenGL. The host tests feed small maps through labelSet into an operation from onDevice and
 * compare stored channels, kept geometry or the exact error text. The GPU comparison takes the
 * host result as its reference, so the tables of the host tests define what the encoding means.
 * Whether a result was made on the GPU has to be asked before its pixels are read.
 */
#include "host/core/Log.h"
#include "host/imagemath/TestImages.h"
#include "ml/fixtures/ChannelTestUtils.h"
#include "ml/fixtures/SamplerTestUtils.h"
#include "ml/framework/OperationFactory.h"
#include "ml/operations/labels/OneHotOperation.h"

#include <gtest/gtest.h>

#include <limits>

using namespace Quorvane;
using namespace Quorvane::ML;
using namespace Quorvane::ML::TestSupport;

namespace
{
	using ImageMathTest::NaN;

	// The width follows from the number of values, which lie interleaved by channel: four values
	// with two channels make a row of two pixels. The number of values must be a multiple of
	// channels, as the division drops a remainder.
	std::shared_ptr<SharedImageSet> labelSet(PixelType type, const std::vector<double>& labels, int channels = 1)
	{
		return setOf({GlTest::makeImage(type, int(labels.size()) / channels, 1, 1, channels, labels)}, Data::LABEL);
	}

	std::unique_ptr<OneHotOperation> onDevice(int n, bool background, bool toUbyte, ComputingDevice device)
	{
		auto op = std::make_unique<OneHotOperation>(n, background, toUbyte);
		op->setComputingDevice(device);
		return op;
	}
} // namespace

TEST(OneHot, ChannelsOfTheLabels)
{
	struct Case
	{
		const char* name;
		int n;
		bool background;
		PixelType type;
		std::vector<double> labels;
		std::vector<double> expected; // channels of each pixel, one after the other
	};
	// With background, label k sets channel k; without it, label k sets channel k - 1 and label 0
	// sets none. So for n = 2 without background the labels 0, 1, 2 give (0, 0), (1, 0), (0, 1).
	// Floats lose their fraction first: 1.7 sets channel 1, and -0.5 becomes 0 and counts as
	// background, unlike the whole label -1.
	const Case cases[] = {
	    {"background encoded", 2, true, PixelType::UByte, {0, 1}, {1, 0, 0, 1}},
	    {"background not encoded", 2, false, PixelType::UByte, {0, 1, 2}, {0, 0, 1, 0, 0, 1}},
	    {"negative labels set no channel", 2, true, PixelType::Byte, {-1, -128, 1}, {0, 0, 0, 0, 0, 1}},
	    {"negative labels without background", 2, false, PixelType::Short, {-3, 2}, {0, 0, 0, 1}},
	    {"floats truncate toward zero", 3, true, PixelType::Float, {1.7, -0.5, 2.99}, {0, 1, 0, 1, 0, 0, 0, 0, 1}},
	    {"32-bit labels", 3, true, PixelType::UInt, {2, 0}, {0, 0, 1, 1, 0, 0}},
	    {"one channel", 1, true, PixelType::Double, {0, 0.5}, {1, 1}},
	};
	for (const Case& c : cases)
	{
		auto op = onDevice(c.n, c.background, false, ComputingDevice::ForceCPU);
		auto out = op->processImages(labelSet(c.type, c.labels));
		ASSERT_EQ(out->size(), 1) << c.name;
		EXPECT_EQ(out->get(0)->descriptor().pixelType, PixelType::Float) << c.name;
		EXPECT_EQ(out->get(0)->descriptor().channels, c.n) << c.name;
		EXPECT_EQ(GlTest::stored(*out->get(0)), c.expected) << c.name;
	}

	// Bytes hold 1, not 255.
	auto bytes = onDevice(3, true, true, ComputingDevice::ForceCPU);
	auto out = bytes->processImages(labelSet(PixelType::UByte, {2, 0}));
	EXPECT_EQ(out->get(0)->descriptor().pixelType, PixelType::UByte);
	EXPECT_EQ(GlTest::stored(*out->get(0)), (std::vector<double>{0, 0, 1, 1, 0, 0}));
}

TEST(OneHot, GeometryAndInputKept)
{
	// Three values are given for twelve pixels; the rest are zero. The second image of the set has
	// another size, which shows that each frame keeps its own dimensions.
	auto img = GlTest::makeImage(PixelType::UByte, 3, 2, 2, 1, {1, 0, 1});
	placeObliquely(*img);
	auto set = setOf({img, GlTest::makeImage(PixelType::UByte, 1, 1, 1, 1)}, Data::LABEL);
	set->setName("labels");
	auto op = onDevice(2, true, false, ComputingDevice::ForceCPU);
	auto out = op->processImages(set);
	ASSERT_EQ(out->size(), 2);
	EXPECT_EQ(out->name(), "labels");
	EXPECT_TRUE(out->get(0)->matrix().isApprox(img->matrix()));
	EXPECT_TRUE(out->get(0)->descriptor().spacing.isApprox(img->descriptor().spacing));
	EXPECT_EQ(out->get(1)->descriptor().dimensions(), Eigen::Vector3i(1, 1, 1));
	// With background encoded, label 1 becomes (0, 1), so writing the channels into the input
	// would make this first value 0.
	EXPECT_EQ(GlTest::stored(*img)[0], 1) << "the input is left as it is";
	EXPECT_EQ(set->get(0)->descriptor().channels, 1);
}

TEST(OneHot, RefusesWhatItCannotEncode)
{
	struct Case
	{
		const char* name;
		int n;
		bool background;
		std::shared_ptr<SharedImageSet> set;
		// The complete expected text; an empty string means that the run must succeed.
		std::string error;
	};
	auto notALabelMap = labelSet(PixelType::UByte, {0, 1});
	notALabelMap->setModality(Data::CT);
	const std::string tooLarge = "[ML.OneHotOperation] OneHot encoding failed, input label has more values than the output channels";
	// The limits are tested from both sides. For n = 2 with background the largest label is 1, so
	// 2 is refused; without background it is 2, so 3 is refused while 2.99 still truncates to 2.
	// The label 3000000000 would turn negative in a signed 32-bit integer, and negative labels set
	// no channel, so it has to be compared before such a conversion to be refused.
	const Case cases[] = {
	    {"not a label map", 2, true, notALabelMap, "Input must be label map"},
	    {"no channels", 0, true, labelSet(PixelType::UByte, {0}), "Number of output channels must be positive"},
	    {"two channels", 2, true, labelSet(PixelType::UByte, {0, 1, 5, 9}, 2),
	     "[ML.OneHotOperation] OneHot encoding failed, input label Image has more than one channel"},
	    {"label N with background", 2, true, labelSet(PixelType::UByte, {0, 2}), tooLarge},
	    {"label N + 1 without", 2, false, labelSet(PixelType::UByte, {2, 3}), tooLarge},
	    {"float just below N + 1 truncates to N: fine", 2, false, labelSet(PixelType::Float, {2.99}), ""},
	    {"NaN is no label", 2, true, labelSet(PixelType::Float, {0, NaN}), tooLarge},
	    {"unsigned 32-bit label beyond 2^31", 2, true, labelSet(PixelType::UInt, {3000000000.0}), tooLarge},
	};
	for (const Case& c : cases)
	{
		auto op = onDevice(c.n, c.background, false, ComputingDevice::ForceCPU);
		const std::vector<double> before = storedFrames(*c.set);
		EXPECT_EQ(operationError([&] { op->processImages(c.set); }), c.error) << c.name;
		EXPECT_EQ(storedFrames(*c.set).size(), before.size()) << c.name;
	}

	Log::ScopedCapture capture(Log::Warning);
	OneHotOperation op;
	auto empty = std::make_shared<SharedImageSet>();
	// An empty set is no error: the same pointer comes back, with a warning. The capture has to
	// exist before this call to receive it.
	EXPECT_EQ(op.processImages(empty), empty);
	EXPECT_TRUE(capture->contains("Input SharedImageSet is empty.", Log::Warning));
}

TEST(OneHot, CreatedByName)
{
	initialisedPlugin();
	auto op = getCppOperationFactory()->create("OneHot", std::nullopt);
	// Stops the test on null, because the cast below is unchecked and would be dereferenced.
	ASSERT_NE(op, nullptr);
	auto& oneHot = static_cast<OneHotOperation&>(*op);
	EXPECT_EQ(oneHot.p_numChannels.value(), 2);
	EXPECT_TRUE(oneHot.p_encodeBackground.value());
	EXPECT_FALSE(oneHot.p_toUbyte.value());
	EXPECT_EQ(op->processingPolicy(), Operation::ProcessingPolicy::OnlyLabels);

	// Another key is set, but the number of channels is still demanded: its value of 2 above is no
	// fallback for a configuration without the key.
	Properties p;
	p.setParam("encode_background", false);
	expectRequiredKey("OneHot", p, "num_channels");
	Properties alias;
	// The key 'channels' is accepted in place of 'num_channels' and satisfies the requirement.
	alias.setParam("channels", 4);
	auto configured = getCppOperationFactory()->create("OneHot", alias);
	ASSERT_NE(configured, nullptr);
	EXPECT_EQ(static_cast<OneHotOperation&>(*configured).p_numChannels.value(), 4);
}

class OneHotOnGpu : public ShaderGlFixture
{
};

TEST_F(OneHotOnGpu, GivesTheCpuChannels)
{
	struct Input
	{
		PixelType type;
		Eigen::Vector3i size;
		std::vector<double> labels;
	};
	// The labels fit four channels with and without background. The shorts run from -1 to 3 and so
	// include a label that sets no channel; the floats run from -0.4 to 2.9 and truncate to 0, 1
	// and 2, which tests that the shader truncates as the host does.
	std::vector<double> bytes, shorts, floats;
	for (int i = 0; i < 5 * 4 * 3; ++i)
		bytes.push_back(i % 4);
	for (int i = 0; i < 6 * 5; ++i)
		shorts.push_back(i % 5 - 1);
	for (int i = 0; i < 4 * 3 * 2; ++i)
		floats.push_back((i % 7) * 0.55 - 0.4);
	const Input inputs[] = {
	    {PixelType::UByte, {5, 4, 3}, bytes}, {PixelType::Short, {6, 5, 1}, shorts}, {PixelType::Float, {4, 3, 2}, floats}};
	for (const Input& in : inputs)
		for (bool background : {true, false})
			for (bool toUbyte : {false, true})
			{
				auto img = GlTest::makeImage(in.type, in.size.x(), in.size.y(), in.size.z(), 1, in.labels);
				placeObliquely(*img);
				auto set = setOf({img}, Data::LABEL);
				auto cpu = onDevice(4, background, toUbyte, ComputingDevice::ForceCPU);
				auto gpu = onDevice(4, background, toUbyte, ComputingDevice::ForceGPU);
				auto a = cpu->processImages(set);
				auto b = gpu->processImages(set);
				// Asked before storedFrames reads the pixels. Without this check a silent fallback
				// to the host would pass, since it would be compared with itself.
				EXPECT_TRUE(b->get(0)->isGlNewer()) << "the GPU path did not run";
				EXPECT_EQ(b->get(0)->descriptor(), a->get(0)->descriptor());
				EXPECT_TRUE(b->get(0)->matrix().isApprox(img->matrix()));
				EXPECT_EQ(storedFrames(*b), storedFrames(*a)) << pixelTypeName(in.type) << " background " << background;
			}
}

TEST_F(OneHotOnGpu, ChecksLabelsAndFallsBackBeyondFourChannels)
{
	// The label 4 is one too many for four channels with background but fits five, so the same set
	// serves for the refusal and for the fallback below.
	auto set = setOf({GlTest::makeImage(PixelType::UByte, 3, 2, 1, 1, {0, 4, 1})}, Data::LABEL);
	auto gpu = onDevice(4, true, false, ComputingDevice::ForceGPU);
	EXPECT_EQ(operationError([&] { gpu->processImages(set); }),
	          "[ML.OneHotOperation] OneHot encoding failed, input label has more values than the output channels");
	auto twoChannels = setOf({GlTest::makeImage(PixelType::UByte, 2, 2, 1, 2)}, Data::LABEL);
	EXPECT_EQ(operationError([&] { gpu->processImages(twoChannels); }),
	          "[ML.OneHotOperation] OneHot encoding failed, input label Image has more than one channel");

	Log::ScopedCapture capture(Log::Warning);
	auto five = onDevice(5, true, false, ComputingDevice::ForceGPU);
	auto out = five->processImages(set);
	EXPECT_FALSE(out->get(0)->hasGl());
	std::vector<double> expected(6 * 5, 0.0);
	// The value of channel c of pixel p lies at p * 5 + c: label 4 of pixel 1 is at 5 + 4 = 9,
	// label 1 of pixel 2 at 10 + 1 = 11.
	expected[0] = expected[9] = expected[11] = expected[15] = expected[20] = expected[25] = 1; // labels 0, 4, 1, 0, 0, 0
	EXPECT_EQ(GlTest::stored(*out->get(0)), expected);
	EXPECT_TRUE(capture->contains(
	    "OneHotOperation can not use more than 4 channels with OpenGL (requested 5 channels). Falling back to CPU.", Log::Warning));
}
