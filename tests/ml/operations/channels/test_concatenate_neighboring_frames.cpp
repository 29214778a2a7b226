/*
 * Feeds short float sequences through ConcatenateNeighboringFramesToChannelsOperation and compares
 * the stored elements with tables worked out by hand. In an output frame the first channel is
 * surrounded by the same channel of earlier and later frames, either one by one or reduced to one
 * value per side, and the remaining channels follow unchanged. The helpers build the sequences and
 * flatten the results for comparison. Further tests cover matrices and modality, the order in
 * which bad input is refused, and agreement between GPU and CPU.
 */
#include "host/core/Log.h"
#include "host/gl/GlTest.h"
#include "host/imagemath/TestImages.h"
#include "ml/fixtures/PluginTestUtils.h"
#include "ml/fixtures/SamplerTestUtils.h"
#include "ml/framework/OperationFactory.h"
#include "ml/operations/channels/ConcatenateNeighboringFramesToChannelsOperation.h"
#include "ml/support/Exceptions.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace Quorvane;
using namespace Quorvane::ML;
using Quorvane::ImageMathTest::makeImage;
using Quorvane::ImageMathTest::stored;
using Op = ConcatenateNeighboringFramesToChannelsOperation;
using Quorvane::ML::TestSupport::operationError;

namespace
{
	using ImageMathTest::NaN;

	/// Float frames of 2x1 pixels (or the given size), one per entry, with the given stored elements.
	std::shared_ptr<SharedImageSet> sequence(const std::vector<std::vector<double>>& frames, int channels = 1, double shift = 0,
	                                         double scale = 1, int width = 2, int height = 1)
	{
		auto set = std::make_shared<SharedImageSet>();
		for (const auto& f : frames)
			set->add(makeImage(PixelType::Float, width, height, 1, channels, f, shift, scale));
		return set;
	}

	/// Frame t, pixel x, channel c holds 100·t + 10·c + x.
	std::shared_ptr<SharedImageSet> counting(int frames, int channels)
	{
		// Channels vary fastest within a pixel. Frame 1 with two channels is stored as 100, 110,
		// 101, 111, so a wrong frame, channel or pixel can be read off the number.
		std::vector<std::vector<double>> values;
		for (int t = 0; t < frames; ++t)
		{
			values.emplace_back();
			for (int x = 0; x < 2; ++x)
				for (int c = 0; c < channels; ++c)
					values.back().push_back(100 * t + 10 * c + x);
		}
		return sequence(values, channels);
	}

	// Gives the stored elements of the output frames, not intensities, so a shift and scale of the
	// input still show in them.
	std::vector<std::vector<double>> run(Op& op, const std::shared_ptr<SharedImageSet>& input)
	{
		auto out = op.processImages(input);
		std::vector<std::vector<double>> frames;
		for (const auto& f : out->images())
			frames.push_back(stored(*f));
		return frames;
	}

	void expectFrames(const std::vector<std::vector<double>>& got, const std::vector<std::vector<double>>& expected)
	{
		// The size checks come before the indexing below. A failed ASSERT leaves only this
		// function, and it can be used here because the function returns void.
		ASSERT_EQ(got.size(), expected.size());
		for (size_t t = 0; t < got.size(); ++t)
		{
			ASSERT_EQ(got[t].size(), expected[t].size()) << "frame " << t;
			for (size_t i = 0; i < got[t].size(); ++i)
			{
				// NaN is unequal to itself, so EXPECT_EQ would fail even where a NaN is expected.
				if (std::isnan(expected[t][i]))
					EXPECT_TRUE(std::isnan(got[t][i])) << "frame " << t << " element " << i;
				else
					EXPECT_EQ(got[t][i], expected[t][i]) << "frame " << t << " element " << i;
			}
		}
	}
} // namespace

TEST(ConcatenateNeighboringFrames, ChannelLayoutOfEveryMode)
{
	struct Case
	{
		const char* name;
		int radius;
		// Upper and lower case do not matter: the table also uses "Average" and "MAXIMUM".
		std::string mode;
		// Says what the window reads beyond the ends of the sequence: the end frame again when
		// true, intensity 0 when false.
		bool samePadding;
		std::shared_ptr<SharedImageSet> input;
		std::vector<std::vector<double>> expected; // per frame: pixel 0's channels, then pixel 1's
	};
	// Averages with radius 2 and repeated ends: frame 0 has twice itself before it, giving 0, and
	// frames 1 and 2 after it, giving (100 + 200) / 2 = 150. With zeros outside, the divisor stays
	// 2, so frame 1 of three frames of ones gets (0 + 1) / 2 = 0.5. Maxima are taken in the order
	// of time: 1 then NaN leaves NaN, while NaN then 5 leaves 5.
	const Case cases[] = {
	    {"radius 0 copies", 0, "maximum", true, counting(2, 2), {{0, 10, 1, 11}, {100, 110, 101, 111}}},
	    {"one frame, repeated", 1, "none", true, sequence({{5, -3}}), {{5, 5, 5, -3, -3, -3}}},
	    {"one frame, zeros around", 1, "none", false, sequence({{5, -3}}), {{0, 5, 0, 0, -3, 0}}},
	    {"neighbours, then the other channels",
	     1,
	     "none",
	     true,
	     counting(3, 3),
	     {{0, 0, 100, 10, 20, 1, 1, 101, 11, 21},
	      {0, 100, 200, 110, 120, 1, 101, 201, 111, 121},
	      {100, 200, 200, 210, 220, 101, 201, 201, 211, 221}}},
	    {"averages with the end frames repeated",
	     2,
	     "average",
	     true,
	     counting(3, 3),
	     {{0, 0, 150, 10, 20, 1, 1, 151, 11, 21},
	      {0, 100, 200, 110, 120, 1, 101, 201, 111, 121},
	      {50, 200, 200, 210, 220, 51, 201, 201, 211, 221}}},
	    {"averages divide by the radius",
	     2,
	     "Average",
	     false,
	     sequence({{1, 1}, {1, 1}, {1, 1}}),
	     {{0, 1, 1, 0, 1, 1}, {0.5, 1, 0.5, 0.5, 1, 0.5}, {1, 1, 0, 1, 1, 0}}},
	    // Beyond the ends the window reads 0, never the end frame itself: the first frame's maximum before it and the
	    // last frame's after it are 0.
	    {"maxima with zeros around", 1, "MAXIMUM", false, sequence({{-2, 3}, {-5, 1}}), {{0, -2, -5, 0, 3, 1}, {-2, -5, 0, 3, 1, 0}}},
	    {"maxima over zeros and frames",
	     2,
	     "maximum",
	     false,
	     sequence({{-2, 3}, {-5, 1}, {-1, 4}}),
	     {{0, -2, -1, 0, 3, 4}, {0, -5, 0, 3, 1, 4}, {-2, -1, 0, 3, 4, 0}}},
	    {"maxima with the end frames repeated",
	     2,
	     "maximum",
	     true,
	     sequence({{1, 0}, {4, 0}, {2, 0}, {3, 0}}),
	     {{1, 1, 4, 0, 0, 0}, {1, 4, 3, 0, 0, 0}, {4, 2, 3, 0, 0, 0}, {4, 3, 3, 0, 0, 0}}},
	    {"a NaN replaces the maximum so far, the next value replaces the NaN",
	     2,
	     "maximum",
	     true,
	     sequence({{1, 0}, {NaN, 0}, {5, 0}, {2, 0}}),
	     {{1, 1, 5, 0, 0, 0}, {1, NaN, 5, 0, 0, 0}, {NaN, 5, 2, 0, 0, 0}, {5, 2, 2, 0, 0, 0}}},
	    {"intensities: padding is 0 whatever the mapping", 1, "none", false, sequence({{4, 6}}, 1, 1, 2), {{2, 4, 2, 2, 6, 2}}},
	};
	// In the last case, with shift 1 and scale 2, intensity 0 is stored as (0 + 1) * 2 = 2, so the
	// padding appears as 2 around the stored 4 and 6.
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.name);
		Op op(c.radius, c.mode, c.samePadding);
		expectFrames(run(op, c.input), c.expected);
	}
}

TEST(ConcatenateNeighboringFrames, OutputFramesKeepTheSequencesPlaces)
{
	auto input = counting(4, 1);
	for (int t = 0; t < 4; ++t)
	{
		Eigen::Matrix4d m = Eigen::Matrix4d::Identity();
		// A different offset for each frame, so a matrix taken from a neighbour would not match.
		m(1, 3) = t * 2.5;
		input->setMatrix(m, t);
	}
	input->setModality(Data::ULTRASOUND);
	Selection selection;
	selection.setSelected(3, true);
	input->setSelection(selection);

	// The padding is not given: a configuration with just these two keys is enough to create the
	// operation.
	Properties p;
	p.setParam("radius", 1);
	p.setParam("reduction_mode", "average");
	auto op = ML::TestSupport::registeredOperations().create("ConcatenateNeighboringFramesToChannels", p);
	ASSERT_NE(op, nullptr);
	auto out = op->processImages(input);
	ASSERT_EQ(out->size(), 4);
	EXPECT_EQ(out->modality(), Data::ULTRASOUND);
	for (int t = 0; t < 4; ++t)
	{
		EXPECT_EQ(out->matrix(t), input->matrix(t));
		// One channel with radius 1 gives before, own and after, so element 1 is the frame's own
		// value at pixel 0.
		EXPECT_EQ(out->get(t)->descriptor().channels, 3);
		// Every frame is computed, selected or not.
		EXPECT_EQ(stored(*out->get(t))[1], 100 * t);
	}
	EXPECT_TRUE(op->doesNotModifyInput());
	// Without reduction each side adds one channel per step of the radius: 3 + 2 * 2 = 7. With
	// reduction each side adds one, 3 + 2 = 5, and at radius 0 nothing is added.
	EXPECT_EQ(Op::outputChannels(3, 2, Op::ReductionMode::None), 7);
	EXPECT_EQ(Op::outputChannels(3, 2, Op::ReductionMode::Maximum), 5);
	EXPECT_EQ(Op::outputChannels(3, 0, Op::ReductionMode::Average), 3);
	std::vector<std::string> names;
	// The modes are listed in alphabetical order.
	for (const auto& [name, mode] : Op::reductionModes())
		names.push_back(name);
	EXPECT_EQ(names, (std::vector<std::string>{"average", "maximum", "none"}));
}

TEST(ConcatenateNeighboringFrames, BadInputIsRejectedBeforeAnythingIsRead)
{
	const std::string prefix = "[ML.ConcatenateNeighboringFramesToChannelsOperation] ";
	Op op(1, "none", true);
	auto doubles = std::make_shared<SharedImageSet>(makeImage(PixelType::Double, 2, 1, 1, 1));
	EXPECT_EQ(operationError([&] { op.processImages(doubles); }),
	          prefix + "Input image must be of type float. Got Double (64-bit float) pixels");

	// The first frame is valid here, so the type has to be looked at beyond the first frame. The
	// same holds for size and channels below, where frames are counted from 0.
	auto mixedTypes = sequence({{1, 2}});
	mixedTypes->add(makeImage(PixelType::UByte, 2, 1, 1, 1));
	EXPECT_EQ(operationError([&] { op.processImages(mixedTypes); }),
	          prefix + "Input image must be of type float. Got UByte (unsigned 8-bit) pixels");

	auto mixedSizes = sequence({{1, 2}});
	mixedSizes->add(makeImage(PixelType::Float, 3, 1, 1, 1));
	EXPECT_EQ(operationError([&] { op.processImages(mixedSizes); }),
	          prefix + "Frame 1 has 3x1x1 pixels of 1 channels, but the sequence has 2x1x1 pixels of 1.");
	auto mixedChannels = sequence({{1, 2}});
	mixedChannels->add(makeImage(PixelType::Float, 2, 1, 1, 2));
	EXPECT_NE(operationError([&] { op.processImages(mixedChannels); }).find("Frame 1 has 2x1x1 pixels of 2 channels"), std::string::npos);

	const auto one = sequence({{1, 2}});
	// The constructor accepts an unknown mode; the error comes only when images are processed.
	Op mean(1, "mean", true);
	EXPECT_EQ(operationError([&] { mean.processImages(one); }), "Invalid reduction mode: mean");
	// With two things wrong, the pixel type is reported ahead of the mode.
	EXPECT_EQ(operationError([&] { mean.processImages(doubles); }),
	          prefix + "Input image must be of type float. Got Double (64-bit float) pixels");
	Log::ScopedCapture capture;
	auto empty = std::make_shared<SharedImageSet>();
	// An empty set is returned before the mode is looked at, so even this operation does not
	// throw.
	EXPECT_EQ(mean.processImages(empty), empty);
	EXPECT_TRUE(capture->contains("Input SharedImageSet is empty."));

	// A radius out of range also passes the constructor and is refused on processing. Through the
	// factory, below, it already makes the creation fail: the result is null and the reason is in
	// the log.
	Op negative(-1, "none", true);
	EXPECT_EQ(operationError([&] { negative.processImages(one); }), prefix + "The radius must lie between 0 and 1024, got -1.");

	Properties missing, below, parsed;
	missing.setParam("reduction_mode", "none");
	below.setParam("radius", -2);
	parsed.setParam("radius", "two");
	for (const Properties& p : {missing, below, parsed})
		EXPECT_EQ(ML::TestSupport::registeredOperations().create("ConcatenateNeighboringFramesToChannels", p), nullptr);
	EXPECT_TRUE(capture->contains("Missing required configure parameter 'radius'"));
	EXPECT_TRUE(capture->contains("Parameter 'radius' must lie between 0 and 1024, got -2"));
	EXPECT_TRUE(capture->contains("Parameter 'radius' could not be parsed, please check the syntax"));
}

// A suite of its own for the tests that need OpenGL, with nothing added to the base fixture.
class ConcatenateNeighboringFramesOnGpu : public GlTest::GlFixture
{
};

TEST_F(ConcatenateNeighboringFramesOnGpu, FramesOnTheGpuAreConcatenatedThereAsOnTheCpu)
{
	// The default device, on the software renderer here.
	const GlTest::SoftwareRendererForDefaults chosen;
	struct Case
	{
		int radius;
		const char* mode;
		bool samePadding;
		int channels;
		bool onGpu;
	};
	// The GPU cases give at most four output channels, such as 2 + 2 * 1 = 4 for the first. The
	// last one gives 1 + 2 * 2 = 5 and is expected to leave its result on the CPU.
	const Case cases[] = {{1, "none", true, 2, true},     {2, "average", false, 1, true}, {2, "average", true, 2, true},
	                      {2, "maximum", false, 2, true}, {0, "none", true, 3, true},     {2, "none", true, 1, false}};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(std::string(c.mode) + " radius " + std::to_string(c.radius) + " channels " + std::to_string(c.channels));
		std::vector<std::vector<double>> values;
		for (int t = 0; t < 5; ++t)
		{
			values.emplace_back();
			// Whole numbers from -4 to 6 for the 3x2 pixels. Averages over two frames are then
			// whole or half numbers, which float holds exactly, so the results can be compared for
			// equality.
			for (int i = 0; i < 6 * c.channels; ++i)
				values.back().push_back(double((t * 7 + i * 3) % 11) - 4);
		}
		auto cpuInput = sequence(values, c.channels, 0, 1, 3, 2);
		// Cloned before the upload, so that the frames for the CPU run get no GPU copy of their
		// own.
		auto gpuInput = std::shared_ptr<SharedImageSet>(cpuInput->clone());
		// Calling gl() puts the frames on the GPU beforehand; this operation keeps its default
		// device.
		for (const auto& frame : gpuInput->images())
			frame->gl();
		Op cpu(c.radius, c.mode, c.samePadding), gpu(c.radius, c.mode, c.samePadding);
		cpu.setComputingDevice(ComputingDevice::ForceCPU);
		auto a = cpu.processImages(cpuInput);
		auto b = gpu.processImages(gpuInput);
		ASSERT_EQ(a->size(), b->size());
		for (int t = 0; t < a->size(); ++t)
		{
			EXPECT_FALSE(a->get(t)->hasGl());
			// Equal values alone would not show which path ran, so the place of the newest pixels
			// is checked too.
			EXPECT_EQ(b->get(t)->isGlNewer(), c.onGpu) << "frame " << t;
			EXPECT_EQ(stored(*b->get(t)), stored(*a->get(t))) << "frame " << t;
		}
	}
}
