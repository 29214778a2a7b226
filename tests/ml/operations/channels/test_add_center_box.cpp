/*
 * Checks that AddCenterBoxOperation appends one channel holding 1 inside a box around each frame's
 * centre and 0 elsewhere, behind the unchanged intensities. The bounds are tested first on their
 * own through the static centerBox; the later tests run processImages and compare its last
 * channel, extracted by boxChannel, with the mask that expectedBox builds from hand-written
 * bounds. The remaining tests cover the choice between CPU and GPU, the error mode and creation
 * through the factory. The GPU tests take the CPU result as their reference, so they rely on the
 * CPU tests above them.
 */
#include "host/core/Log.h"
#include "ml/fixtures/ChannelTestUtils.h"
#include "ml/fixtures/SamplerTestUtils.h"
#include "ml/framework/OperationFactory.h"
#include "ml/operations/channels/AddCenterBoxOperation.h"

#include <gtest/gtest.h>

using namespace Quorvane;
using namespace Quorvane::ML;
using namespace Quorvane::ML::TestSupport;

namespace
{
	/// The box channel of a frame, as 0/1 per pixel, from the last channel.
	std::vector<double> boxChannel(const SharedImage& img)
	{
		const std::vector<double> v = GlTest::stored(img);
		// Channels are interleaved per pixel, so the walk starts at the last channel of the first
		// pixel and steps by the channel count: with 3 channels it reads indices 2, 5, 8 and so
		// on.
		const int c = img.descriptor().channels;
		std::vector<double> out;
		for (size_t i = size_t(c - 1); i < v.size(); i += size_t(c))
			out.push_back(v[i]);
		return out;
	}

	/// 1 inside [lower, upper) per axis, for a frame of the dimensions.
	std::vector<double> expectedBox(const Eigen::Vector3i& dims, const Eigen::Vector3i& lower, const Eigen::Vector3i& upper)
	{
		std::vector<double> out;
		// x runs fastest, then y, then z. This must match the pixel order of the stored values, as
		// the tests compare the two vectors element by element.
		for (int z = 0; z < dims.z(); ++z)
			for (int y = 0; y < dims.y(); ++y)
				for (int x = 0; x < dims.x(); ++x)
				{
					const Eigen::Vector3i p(x, y, z);
					out.push_back((p.array() >= lower.array()).all() && (p.array() < upper.array()).all() ? 1.0 : 0.0);
				}
		return out;
	}
} // namespace

TEST(AddCenterBox, BoxBounds)
{
	struct Case
	{
		const char* name;
		Eigen::Vector3i dims;
		int halfWidth;
		Eigen::Vector3i lower, upper;
	};
	// Per axis the bounds are size / 2 in integer division, minus and plus the half width. The
	// lower bound is clamped only at 0 and the upper only at the size. For size 5 and half width 1
	// that gives 2 - 1 = 1 and 2 + 1 = 3, so pixels 1 and 2 are inside. A negative width crosses
	// the bounds: size 6 and -2 give lower 5 and upper 1, which no pixel satisfies.
	const Case cases[] = {
	    {"64 × 64 × 1, half width 8", {64, 64, 1}, 8, {24, 24, 0}, {40, 40, 1}},
	    {"5 × 5 × 1, half width 1: one more below the centre", {5, 5, 1}, 1, {1, 1, 0}, {3, 3, 1}},
	    {"clipped at the border", {6, 4, 3}, 5, {0, 0, 0}, {6, 4, 3}},
	    {"half width 0 is empty", {6, 6, 6}, 0, {3, 3, 3}, {3, 3, 3}},
	    {"negative half width is empty", {6, 6, 1}, -2, {5, 5, 2}, {1, 1, -2}},
	};
	for (const Case& c : cases)
	{
		const auto box = AddCenterBoxOperation::centerBox(c.dims, c.halfWidth);
		EXPECT_EQ(box.lower, c.lower) << c.name;
		EXPECT_EQ(box.upper, c.upper) << c.name;
	}
}

TEST(AddCenterBox, AppendsTheMaskAfterTheIntensities)
{
	// Two channels of bytes with an intensity mapping become float intensities followed by the box.
	std::vector<double> values;
	for (int i = 0; i < 5 * 4 * 2; ++i)
		values.push_back(i % 17);
	// The last two arguments are the shift -1 and the scale 2. An intensity is stored / scale -
	// shift, so a stored 5 stands for 5 / 2 + 1 = 3.5.
	auto img = GlTest::makeImage(PixelType::UByte, 5, 4, 1, 2, values, -1.0, 2.0);
	placeObliquely(*img);
	auto set = setOf({img}, Data::CT);
	AddCenterBoxOperation op(1);
	op.setComputingDevice(ComputingDevice::ForceCPU);
	auto out = op.processImages(set);
	ASSERT_EQ(out->size(), 1);
	const SharedImage& r = *out->get(0);
	EXPECT_EQ(r.descriptor().pixelType, PixelType::Float);
	EXPECT_EQ(r.descriptor().channels, 3);
	// The mapping is already applied to the float values, so the output has to carry the identity
	// mapping; otherwise a reader would apply it a second time.
	EXPECT_EQ(r.descriptor().shift, 0.0);
	EXPECT_EQ(r.descriptor().scale, 1.0);
	EXPECT_TRUE(r.matrix().isApprox(img->matrix()));
	EXPECT_TRUE(r.descriptor().spacing.isApprox(img->descriptor().spacing));
	EXPECT_EQ(out->modality(), Data::CT);
	const std::vector<double> v = GlTest::stored(r);
	// Output pixels are 3 values apart and input pixels 2, hence the two different strides for the
	// same pixel p.
	for (int p = 0; p < 20; ++p)
		for (int c = 0; c < 2; ++c)
			EXPECT_EQ(v[size_t(p * 3 + c)], values[size_t(p * 2 + c)] / 2.0 + 1.0) << "pixel " << p;
	EXPECT_EQ(boxChannel(r), expectedBox({5, 4, 1}, {1, 1, 0}, {3, 3, 1}));
	EXPECT_EQ(GlTest::stored(*img), values) << "the input is left as it is";
}

TEST(AddCenterBox, EveryFrameGetsTheBoxOfItsOwnSize)
{
	auto set = setOf({GlTest::makeImage(PixelType::Float, 6, 6, 1, 1), GlTest::makeImage(PixelType::Float, 10, 8, 4, 1)});
	// The focus rests on the small frame, yet the second frame must get bounds from its own size:
	// x from 10 / 2 - 2 = 3 up to 7, and z from 4 / 2 - 2 = 0 up to 4.
	set->setFocus(0);
	AddCenterBoxOperation op(2);
	op.setComputingDevice(ComputingDevice::ForceCPU);
	auto out = op.processImages(set);
	ASSERT_EQ(out->size(), 2);
	EXPECT_EQ(boxChannel(*out->get(0)), expectedBox({6, 6, 1}, {1, 1, 0}, {5, 5, 1}));
	EXPECT_EQ(boxChannel(*out->get(1)), expectedBox({10, 8, 4}, {3, 2, 0}, {7, 6, 4}));
}

TEST(AddCenterBox, FourChannelsWarnAndUseTheCpu)
{
	// The capture has to exist before processImages runs, or the warning would be missed.
	Log::ScopedCapture capture(Log::Warning);
	auto set = setOf({GlTest::makeImage(PixelType::Float, 4, 4, 1, 4, {1, 2, 3, 4})});
	AddCenterBoxOperation op(1);
	auto out = op.processImages(set);
	EXPECT_EQ(out->get(0)->descriptor().channels, 5);
	EXPECT_FALSE(out->get(0)->hasGl());
	// Index 3 is the fourth channel of the first pixel, the last input value before the box at
	// index 4.
	EXPECT_EQ(GlTest::stored(*out->get(0))[3], 4);
	EXPECT_TRUE(capture->contains("uses fallback to CPU. This is perhaps due to more than 3 channels in the output.", Log::Warning));

	// With the error flag set, the same fallback ends in an exception that carries the warning's
	// text.
	AddCenterBoxOperation strict(1);
	strict.setErrorOnUnexpectedBehaviour(true);
	EXPECT_EQ(operationError([&] { strict.processImages(set); }),
	          "[ML.AddCenterBoxOperation] uses fallback to CPU. This is perhaps due to more than 3 channels in the output.");
}

TEST(AddCenterBox, ConstructionAndConfiguration)
{
	int changes = 0;
	AddCenterBoxOperation zero(0);
	EXPECT_EQ(zero.p_boxHalfWidth.value(), 0);
	AddCenterBoxOperation three(3);
	EXPECT_EQ(three.p_boxHalfWidth.value(), 3);
	EXPECT_EQ(three.p_boxHalfWidth.defaultValue(), std::optional<int>(0)) << "the declared default stays";
	three.p_boxHalfWidth.signalValueChanged.connect([&] { ++changes; });
	// Assigning the value already held must not emit the change signal.
	three.p_boxHalfWidth = 3;
	EXPECT_EQ(changes, 0);
	EXPECT_EQ(three.name(), "AddCenterBoxOperation");
	EXPECT_EQ(three.processingPolicy(), Operation::ProcessingPolicy::EverythingButLabels);

	// An empty property set is refused for its lacking key, whereas no property set at all is
	// accepted.
	expectRequiredKey("AddCenterBox", Properties(), "box_half_width");
	EXPECT_NE(getCppOperationFactory()->create("AddCenterBox", std::nullopt), nullptr) << "without properties it keeps 0";
	Properties p;
	p.setParam("box_half_width", 4);
	auto op = getCppOperationFactory()->create("AddCenterBox", p);
	ASSERT_NE(op, nullptr);
	EXPECT_EQ(static_cast<AddCenterBoxOperation&>(*op).p_boxHalfWidth.value(), 4);
}

class AddCenterBoxOnGpu : public ShaderGlFixture
{
};

TEST_F(AddCenterBoxOnGpu, GivesTheCpuChannels)
{
	const auto image = [](int w, int h, int d, int c)
	{
		std::vector<double> values;
		// The values run from -5.5 to 16.5 in whole steps, all exact in float, so the CPU and GPU
		// results can be compared for equality.
		for (int i = 0; i < w * h * d * c; ++i)
			values.push_back((i * 7) % 23 - 5.5);
		return GlTest::makeImage(PixelType::Float, w, h, d, c, values);
	};
	struct Input
	{
		std::shared_ptr<SharedImageSet> set;
		int halfWidth;
	};
	// The table spans 1 to 3 input channels, flat and deep frames, a half width of 9 that covers
	// the whole 4 × 4 × 2 frame and one of 0 that leaves the box empty.
	const Input inputs[] = {
	    {setOf({image(7, 6, 5, 3), GlTest::makeImage(PixelType::Float, 7, 6, 5, 3)}), 2},
	    {setOf({image(9, 7, 1, 1)}), 3},
	    // Frames of two sizes: each gets its own box, on the GPU as well.
	    {setOf({image(5, 5, 1, 2), image(8, 6, 3, 2)}), 1},
	    {setOf({image(4, 4, 2, 1)}), 9},
	    {setOf({image(4, 4, 1, 1)}), 0},
	};
	for (const Input& in : inputs)
	{
		placeObliquely(*in.set->get(0));
		AddCenterBoxOperation cpu(in.halfWidth), gpu(in.halfWidth);
		cpu.setComputingDevice(ComputingDevice::ForceCPU);
		gpu.setComputingDevice(ComputingDevice::ForceGPU);
		auto a = cpu.processImages(in.set);
		auto b = gpu.processImages(in.set);
		ASSERT_EQ(b->size(), in.set->size());
		for (int f = 0; f < b->size(); ++f)
		{
			// Equal values alone would not reveal a silent fallback to the CPU; newer GL data
			// shows that the shader wrote the result.
			EXPECT_TRUE(b->get(f)->isGlNewer()) << "the GPU path did not run";
			EXPECT_EQ(b->get(f)->descriptor(), a->get(f)->descriptor());
			EXPECT_TRUE(b->get(f)->matrix().isApprox(in.set->get(f)->matrix()));
		}
		EXPECT_EQ(storedFrames(*b), storedFrames(*a)) << "half width " << in.halfWidth;
	}
}

TEST_F(AddCenterBoxOnGpu, MappedIntensitiesStayOnTheCpu)
{
	// The shader copies stored values; with an intensity mapping the CPU computes the intensities instead.
	auto set = setOf({GlTest::makeImage(PixelType::UByte, 4, 4, 1, 1, {10}, 0.0, 2.0)});
	// No device is forced here, so the operation itself has to choose the CPU. The stored 10 with
	// scale 2 then comes out as 5.
	AddCenterBoxOperation op(1);
	auto out = op.processImages(set);
	EXPECT_FALSE(out->get(0)->hasGl());
	EXPECT_EQ(GlTest::stored(*out->get(0))[0], 5.0);
}
