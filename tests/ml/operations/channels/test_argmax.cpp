/*
 * Compares the label maps of ArgMaxOperation with hand-worked labels on the CPU, then uses the CPU
 * result as the reference for the GPU path. Scores go in as interleaved channels; a label is the
 * position of the winning channel in the selection, moved up by one when a threshold is set, so
 * that 0 is left for pixels where nothing beats it. Other tests cover the geometry and modality of
 * the output, refused input, creation by name, and the cases in which the operation turns to the
 * CPU by itself.
 */
#include "host/core/Log.h"
#include "host/imagemath/TestImages.h"
#include "ml/DataItem.h"
#include "ml/elements/VectorElement.h"
#include "ml/fixtures/ChannelTestUtils.h"
#include "ml/fixtures/SamplerTestUtils.h"
#include "ml/framework/OperationFactory.h"
#include "ml/operations/channels/ArgMaxOperation.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>

using namespace Quorvane;
using namespace Quorvane::ML;
using namespace Quorvane::ML::TestSupport;

namespace
{
	using ImageMathTest::NaN;

	/// Labels of the pixels of one float image of three channels, values given per pixel.
	std::vector<double> labelsOf(ArgMaxOperation& op, const std::vector<double>& values, PixelType type = PixelType::Float)
	{
		// Three values make a pixel, so the length of the list has to be a multiple of three; the
		// pixels then form a single row.
		const int pixels = int(values.size() / 3);
		auto set = setOf({GlTest::makeImage(type, pixels, 1, 1, 3, values)});
		return GlTest::stored(*op.processImages(set)->get(0));
	}
} // namespace

TEST(ArgMax, LabelsArePositionsInTheSelection)
{
	// Pixels: (0.2, 0.7, 0.7), (0.3, 0.5, 0.1), (0.3, 0.6, 0.1), (NaN, 0.1, 0.2), (-1, -2, -3).
	const std::vector<double> values = {0.2, 0.7, 0.7, 0.3, 0.5, 0.1, 0.3, 0.6, 0.1, NaN, 0.1, 0.2, -1, -2, -3};
	struct Case
	{
		const char* name;
		// An empty selection stands for the image's channels in their own order.
		std::vector<int> selection;
		std::optional<double> threshold;
		std::vector<double> expected;
	};
	// With the selection [2, 0] the second pixel (0.3, 0.5, 0.1) is read as (0.1, 0.3), and 0.3
	// wins at position 1 although it comes from channel 0. With the threshold 0.5 the first
	// pixel's 0.7 in channel 1 gives label 2, while the second pixel's 0.5 only equals the
	// threshold and gives 0.
	const Case cases[] = {
	    {"all channels: the first of equal maxima, a NaN never wins", {}, std::nullopt, {1, 1, 1, 2, 0}},
	    {"selection [2, 0]: labels are positions", {2, 0}, std::nullopt, {0, 1, 1, 0, 1}},
	    {"threshold 0.5: a value equal to it does not beat it", {}, 0.5, {2, 0, 2, 0, 0}},
	    {"threshold with a selection", {1}, 0.55, {1, 0, 1, 0, 0}},
	    {"a repeated channel keeps its first position", {1, 1, 0}, std::nullopt, {0, 0, 0, 0, 2}},
	};
	for (const Case& c : cases)
	{
		ArgMaxOperation op(c.selection, c.threshold);
		op.setComputingDevice(ComputingDevice::ForceCPU);
		EXPECT_EQ(labelsOf(op, values), c.expected) << c.name;
	}
}

TEST(ArgMax, ThresholdsAreComparedInThePixelType)
{
	// The start value a pixel must exceed: rounded down for integers (so that an integer beats it exactly when it
	// exceeds the threshold), kept within one below the lowest value and the highest; rounded to float for float
	// images; the lowest value without a threshold.
	struct Case
	{
		PixelType type;
		std::optional<double> threshold;
		// A double, since the start may lie one below what the pixel type can hold, such as -1 for
		// unsigned bytes.
		double expected;
	};
	// For signed bytes -1.7 has to go down to -2: cutting it to -1 would keep a pixel of -1 from
	// winning although it exceeds the threshold. At 300 the start is 255, which no unsigned byte
	// beats, so such a threshold leaves only background.
	const Case cases[] = {{PixelType::UByte, 0.9, 0},
	                      {PixelType::UByte, -0.5, -1},
	                      {PixelType::UByte, -5, -1},
	                      {PixelType::UByte, 300, 255},
	                      {PixelType::Byte, -1.7, -2},
	                      {PixelType::Byte, -1.0, -1},
	                      {PixelType::Short, 2.5, 2},
	                      {PixelType::Short, std::nullopt, -32768},
	                      {PixelType::UInt, std::nullopt, 0},
	                      {PixelType::Int, -3e9, -2147483649.0},
	                      {PixelType::Float, 0.1, double(0.1f)},
	                      {PixelType::Float, std::nullopt, double(std::numeric_limits<float>::lowest())},
	                      {PixelType::Double, 0.1, 0.1},
	                      {PixelType::Double, std::nullopt, std::numeric_limits<double>::lowest()}};
	// In the failure text a missing threshold is printed as -1.
	for (const Case& c : cases)
		EXPECT_EQ(ArgMaxOperation::comparisonStart(c.type, c.threshold), c.expected)
		    << pixelTypeName(c.type) << " " << (c.threshold ? *c.threshold : -1);

	// On bytes the threshold 0.9 becomes 0: every value of 1 or more beats it. A threshold below every value
	// lets them all compete.
	ArgMaxOperation op({}, 0.9);
	op.setComputingDevice(ComputingDevice::ForceCPU);
	// The pixels are (0, 0, 0), (1, 0, 0) and (0, 3, 2). The first has nothing above 0 and becomes
	// background; the others win in channels 0 and 1, which are labels 1 and 2.
	EXPECT_EQ(labelsOf(op, {0, 0, 0, 1, 0, 0, 0, 3, 2}, PixelType::UByte), (std::vector<double>{0, 1, 2}));
	ArgMaxOperation below({}, -5.0);
	below.setComputingDevice(ComputingDevice::ForceCPU);
	// The start is -1 here, so even a pixel of zeros has a winner: its first channel, label 1, and
	// not the background.
	EXPECT_EQ(labelsOf(below, {0, 0, 0, 1, 0, 0}, PixelType::UByte), (std::vector<double>{1, 1}));
	// A negative threshold between two integers: 0 exceeds -0.5 and wins, -1 does not.
	ArgMaxOperation negative({}, -0.5);
	negative.setComputingDevice(ComputingDevice::ForceCPU);
	// -0.5 is rounded down to -1. Rounding it towards zero would give 0, and the 0 in the second
	// pixel could then no longer win.
	EXPECT_EQ(labelsOf(negative, {-1, -1, -1, 0, -1, -1, -3, -2, -1}, PixelType::Byte), (std::vector<double>{0, 1, 0}));
}

TEST(ArgMax, OutputGeometryAndVectors)
{
	auto img = GlTest::makeImage(PixelType::Short, 3, 2, 2, 2, {1, 2, 4, 3});
	placeObliquely(*img);
	// The input is marked as CT, so the LABEL modality found below must come from the operation
	// and cannot have been passed on.
	auto set = setOf({img}, Data::CT);
	ArgMaxOperation op;
	op.setComputingDevice(ComputingDevice::ForceCPU);
	auto labels = op.processImages(set);
	ASSERT_EQ(labels->size(), 1);
	const SharedImage& l = *labels->get(0);
	EXPECT_EQ(l.descriptor().pixelType, PixelType::UByte);
	EXPECT_EQ(l.descriptor().channels, 1);
	EXPECT_EQ(l.descriptor().dimensions(), Eigen::Vector3i(3, 2, 2));
	EXPECT_TRUE(l.descriptor().spacing.isApprox(img->descriptor().spacing));
	EXPECT_TRUE(l.matrix().isApprox(img->matrix()));
	EXPECT_EQ(l.modality(), Data::LABEL);
	EXPECT_EQ(labels->modality(), Data::LABEL);
	// The first pixel is (1, 2) and the second (4, 3), so the winners are channels 1 and 0.
	EXPECT_EQ(GlTest::stored(l)[0], 1);
	EXPECT_EQ(GlTest::stored(l)[1], 0);
	EXPECT_EQ(GlTest::stored(*img)[2], 4) << "the input is left as it is";

	// A vector element becomes a label map as an image does.
	DataItem item;
	item.set("scores", std::make_shared<VectorElement>(setOf({GlTest::makeImage(PixelType::Float, 1, 1, 1, 3, {0.1, 0.9, 0.3})})));
	op.process(item);
	// The result replaces the element under the same key. It is read as an image set, and the
	// label 1 stands for the 0.9 in the middle.
	EXPECT_EQ(GlTest::stored(*item.get<SISBasedElement>("scores")->sis()->get(0)), std::vector<double>{1});
}

TEST(ArgMax, RefusesWhatItCannotLabel)
{
	auto set = setOf({GlTest::makeImage(PixelType::Float, 2, 2, 1, 3)});
	// With three channels, 3 is the first index too high. In the second selection the bad index
	// follows a valid one, so looking at the first entry alone would not be enough.
	for (const std::vector<int>& selection : {std::vector<int>{3}, std::vector<int>{0, -1}})
	{
		ArgMaxOperation op(selection);
		EXPECT_EQ(operationError([&] { op.processImages(set); }), "Selected channel in Argmax is out of bounds.");
	}
	// 256 channels give labels up to 255; with a threshold the last one would be 256.
	const std::vector<int> many(256, 1);
	// The limit concerns the length of the selection, not the image, which has only three
	// channels: channel 1 is simply named 256 times.
	ArgMaxOperation fits(many);
	fits.setComputingDevice(ComputingDevice::ForceCPU);
	EXPECT_EQ(fits.processImages(set)->size(), 1);
	ArgMaxOperation tooMany(many, 0.5);
	EXPECT_EQ(operationError([&] { tooMany.processImages(set); }),
	          "[ML.ArgMaxOperation] 256 selected channels give labels up to 256, more than an 8-bit label map holds (255).");

	Log::ScopedCapture capture(Log::Warning);
	ArgMaxOperation op;
	EXPECT_EQ(op.processImages(nullptr), nullptr);
	auto empty = std::make_shared<SharedImageSet>();
	// An empty set comes back as the very same object, with a warning and without an error.
	EXPECT_EQ(op.processImages(empty), empty);
	EXPECT_TRUE(capture->contains("Input SharedImageSet is nullptr.", Log::Warning));
	EXPECT_TRUE(capture->contains("Input SharedImageSet is empty.", Log::Warning));
}

TEST(ArgMax, CreatedByNameWithTheDeprecatedKey)
{
	initialisedPlugin();
	Log::ScopedCapture capture(Log::Warning);
	Properties p;
	p.setParam("channels", std::vector<int>{2, 0});
	auto op = getCppOperationFactory()->create("ArgMax", p);
	ASSERT_NE(op, nullptr);
	// The value given under the old key has to arrive in the parameter that replaced it, with its
	// order kept, since the order decides the labels.
	EXPECT_EQ(static_cast<ArgMaxOperation&>(*op).p_selectedChannels.value(), (std::vector<int>{2, 0}));
	EXPECT_FALSE(static_cast<ArgMaxOperation&>(*op).p_backgroundThreshold.value().has_value());
	EXPECT_TRUE(capture->contains("Using deprecated parameter 'channels'. Please use: 'selected_channels' instead.", Log::Warning));
	EXPECT_TRUE(op->doesNotModifyInput());
	// The factory knows the operation as "ArgMax", but it reports its full class name.
	EXPECT_EQ(op->name(), "ArgMaxOperation");
}

// Adds nothing to its base. The GPU tests need a suite name of their own because googletest does
// not let TEST and TEST_F share one.
class ArgMaxOnGpu : public ShaderGlFixture
{
};

TEST_F(ArgMaxOnGpu, GivesTheCpuLabels)
{
	// Random scores with many ties, every type the GPU takes, 2-D and 3-D, with and without a threshold.
	std::mt19937 rng(11);
	// Five levels spread over two to four channels make equal maxima frequent, so both paths must
	// agree that the first one wins.
	std::uniform_int_distribution<int> level(0, 4);
	struct Input
	{
		PixelType type;
		Eigen::Vector3i size;
		int channels;
	};
	const Input inputs[] = {{PixelType::Float, {7, 5, 1}, 4}, {PixelType::UByte, {6, 4, 3}, 3}, {PixelType::Short, {5, 3, 2}, 2}};
	struct Settings
	{
		std::vector<int> selection;
		std::optional<double> threshold;
	};
	// The selections go no higher than channel 1, because the Short input has just two channels.
	// For float scores -0.5 is itself one of the levels and so tests equality with the threshold;
	// for integer scores it has to be rounded.
	const Settings settings[] = {{{}, std::nullopt}, {{}, 2.0}, {{1, 0}, std::nullopt}, {{0, 1}, -0.5}, {{1}, 1.5}};
	for (const Input& in : inputs)
	{
		std::vector<double> values(size_t(in.size.prod() * in.channels));
		// Float scores run from -1 to 1 in steps of 0.5, UByte from 0 to 4 and Short from -1 to 3.
		// Float holds these exactly, so the two paths can be compared for equality.
		for (double& v : values)
			v = (in.type == PixelType::Float ? 0.5 : 1.0) * level(rng) - (in.type == PixelType::UByte ? 0 : 1);
		auto first = GlTest::makeImage(in.type, in.size.x(), in.size.y(), in.size.z(), in.channels, values);
		// Reversing the values gives the second frame other content than the first, so frames that
		// were swapped or processed twice would show.
		std::reverse(values.begin(), values.end());
		auto second = GlTest::makeImage(in.type, in.size.x(), in.size.y(), in.size.z(), in.channels, values);
		placeObliquely(*second);
		auto set = setOf({first, second});
		for (const Settings& s : settings)
		{
			ArgMaxOperation cpu(s.selection, s.threshold), gpu(s.selection, s.threshold);
			cpu.setComputingDevice(ComputingDevice::ForceCPU);
			gpu.setComputingDevice(ComputingDevice::ForceGPU);
			auto a = cpu.processImages(set);
			auto b = gpu.processImages(set);
			ASSERT_EQ(b->size(), 2);
			EXPECT_TRUE(b->get(0)->isGlNewer()) << "the GPU path did not run";
			for (int f = 0; f < 2; ++f)
			{
				EXPECT_EQ(b->get(f)->descriptor(), a->get(f)->descriptor());
				EXPECT_TRUE(b->get(f)->matrix().isApprox(set->get(f)->matrix()));
				EXPECT_EQ(b->get(f)->modality(), Data::LABEL);
			}
			EXPECT_EQ(storedFrames(*b), storedFrames(*a)) << pixelTypeName(in.type) << " selection " << s.selection.size();
		}
	}
}

TEST_F(ArgMaxOnGpu, FramesOfOtherChannelCountsUseTheCpu)
{
	// The frames have three and two channels. No device is set, so the operation itself has to
	// choose the CPU; the 5 in channel 2 and the 4 in channel 0 give the labels.
	auto set = setOf({GlTest::makeImage(PixelType::Float, 2, 2, 1, 3, {0, 1, 5}), GlTest::makeImage(PixelType::Float, 2, 2, 1, 2, {4, 1})});
	ArgMaxOperation op;
	auto labels = op.processImages(set);
	EXPECT_FALSE(labels->get(0)->hasGl());
	EXPECT_EQ(GlTest::stored(*labels->get(0))[0], 2);
	EXPECT_EQ(GlTest::stored(*labels->get(1))[0], 0);
}

TEST_F(ArgMaxOnGpu, LongSelectionsFallBackToTheCpu)
{
	// Has to be a named object: a temporary would be gone before the operation runs.
	const GlTest::SoftwareRendererForDefaults chosen;
	// (A single row would fall back for being one-dimensional: this image is a column of two pixels.)
	auto set = setOf({GlTest::makeImage(PixelType::Float, 1, 2, 1, 2, {0, 1, 5, 2})});
	Log::ScopedCapture capture(Log::Warning);
	// Repeated entries count towards the limit, so this selection has five although the image has
	// two channels. The pixels (0, 1) and (5, 2) are read as 0, 1, 1, 0, 1 and 5, 2, 2, 5, 2,
	// whose first maxima stand at positions 1 and 0.
	ArgMaxOperation op({0, 1, 1, 0, 1});
	auto labels = op.processImages(set);
	EXPECT_FALSE(labels->get(0)->hasGl());
	EXPECT_EQ(GlTest::stored(*labels->get(0)), (std::vector<double>{1, 0}));
	EXPECT_TRUE(capture->contains("has to use fallback to CPU, encountered more than 4 selected channels.", Log::Warning));
}
