// BakePhotometricInterpretation and ConvertToGray on the GPU against their CPU twins, on a GL context
// (llvmpipe in CI), and without GL.
#include "host/gl/GlTest.h"
#include "host/imaging/DisplayOptions.h"
#include "ml/fixtures/IntensityTestUtils.h"
#include "ml/operations/intensity/BakePhotometricInterpretationOperation.h"
#include "ml/operations/intensity/ConvertToGrayOperation.h"

#include <gtest/gtest.h>

using namespace Quorvane;
using namespace Quorvane::ML;
using namespace Quorvane::ML::TestSupport;

namespace
{
	/// Two frames of one channel, their display inverted.
	std::shared_ptr<SharedImageSet> invertedPair(PixelType type)
	{
		// 105 values per frame, one ramp rising and one falling from 90 to 12. Unsigned types
		// start at 2 and reach 158, signed ones start at -60, so the values fit even the 8-bit
		// type.
		std::vector<double> a = ramp(7 * 5 * 3, 1.5, isSignedPixelType(type) ? -60.0 : 2.0), b = ramp(7 * 5 * 3, -0.75, 90.0);
		if (isIntegerPixelType(type))
			for (auto* v : {&a, &b})
				for (double& x : *v)
					x = std::floor(x);
		// Integer types got whole numbers above, so storing them involves no rounding that could
		// hide a difference between the devices.
		auto set = setOf({makeImage(type, 7, 5, 3, 1, a, 0.0, 1.0), makeImage(type, 7, 5, 3, 1, b, 0.0, 1.0)});
		set->components().getOrCreate<DisplayOptions2d>().setInvert(true);
		return set;
	}

	/// Frames of two, three and four channels, with and without an intensity mapping; halves occur in the means.
	std::shared_ptr<SharedImageSet> colourFrames(PixelType type)
	{
		auto set = std::make_shared<SharedImageSet>();
		// One set mixes the channel counts, so each frame has to be handled by its own descriptor.
		// Two channels have no mapping, three a shift of 7, four a scale of 2.
		for (int channels : {2, 3, 4})
		{
			std::vector<double> v = ramp(6 * 4 * 3 * size_t(channels), 1.25, isSignedPixelType(type) ? -40.0 : 1.0);
			if (isIntegerPixelType(type))
				for (double& x : v)
					x = std::floor(x);
			set->add(makeImage(type, 6, 4, 3, channels, v, channels == 3 ? 7.0 : 0.0, channels == 4 ? 2.0 : 1.0));
		}
		return set;
	}

	/// Runs an operation forced onto each device and compares the stored results frame by frame.
	template <typename Make, typename Input> void expectSameOnBothDevices(Make make, Input input, const std::string& what)
	{
		// The four pixel types that both devices take. Others fall back to the CPU and would fail
		// the check for a GPU result below.
		for (const PixelType type : {PixelType::UByte, PixelType::Short, PixelType::UShort, PixelType::Float})
		{
			auto cpuOp = make(), gpuOp = make();
			cpuOp->setComputingDevice(ComputingDevice::ForceCPU);
			gpuOp->setComputingDevice(ComputingDevice::ForceGPU);
			// The input is built anew for each device, since an operation may work in place and
			// the second run would then start from processed pixels.
			const auto onCpu = cpuOp->processImages(input(type));
			const auto onGpu = gpuOp->processImages(input(type));
			ASSERT_TRUE(onCpu && onGpu) << what;
			ASSERT_EQ(onCpu->size(), onGpu->size()) << what;
			for (int f = 0; f < onCpu->size(); ++f)
			{
				// Checked before the pixels are read. Without it a silent fallback would compare
				// the CPU with itself and pass.
				EXPECT_TRUE(onGpu->get(f)->isGlNewer()) << what << " on " << pixelTypeName(type) << ": the GPU path did not run";
				EXPECT_FALSE(onCpu->get(f)->hasGl()) << what;
				EXPECT_EQ(onGpu->get(f)->descriptor(), onCpu->get(f)->descriptor()) << what;
				const auto cpu = stored(*onCpu->get(f));
				// Integer results must agree exactly, including how halves are rounded. Float
				// results may differ by 1e-4 of the largest value plus one, so a maximum of 99
				// allows 0.01.
				const double tolerance = type == PixelType::Float ? 1e-4 * (1.0 + *std::max_element(cpu.begin(), cpu.end())) : 0.0;
				expectValues(stored(*onGpu->get(f)), cpu, tolerance, what + " on " + pixelTypeName(type));
			}
		}
	}
} // namespace

// Adds nothing to the GL fixture but a suite name of its own for these tests.
class PhotometricAndGrayOnGpu : public GlTest::GlFixture
{
};

TEST_F(PhotometricAndGrayOnGpu, BakedInversionIsTheCpuResult)
{
	expectSameOnBothDevices([] { return std::make_unique<BakePhotometricInterpretationOperation>(); }, &invertedPair,
	                        "BakePhotometricInterpretation");
}

TEST_F(PhotometricAndGrayOnGpu, GreyIsTheCpuResult)
{
	// The first UByte pixel of two channels is (1, 2) with mean 1.5, the first Short pixel (-40,
	// -39) with mean -39.5. Both devices must round such halves the same way, above and below
	// zero.
	expectSameOnBothDevices([] { return std::make_unique<ConvertToGrayOperation>(); }, &colourFrames, "ConvertToGray");
}

TEST_F(PhotometricAndGrayOnGpu, FramesTheGpuCannotTakeAreGreyOnTheCpu)
{
	// Five channels, or 32-bit and double pixels, stay on the CPU under the default device, with the reason.
	const GlTest::SoftwareRendererForDefaults chosen;
	const struct
	{
		PixelType type;
		int channels;
		const char* reason;
	} cases[] = {{PixelType::UByte, 5, "with more than 4 channels."},
	             {PixelType::Int, 3, "of type 'Int'."},
	             {PixelType::UInt, 4, "of type 'UInt'."},
	             {PixelType::Double, 3, "of type 'Double'."}};
	for (const auto& c : cases)
	{
		auto in = setOf(makeImage(c.type, 3, 2, 1, c.channels, ramp(6 * size_t(c.channels), 2.0, 1.0)));
		Log::ScopedCapture log;
		const auto out = ConvertToGrayOperation().processImages(in);
		// The reason is matched together with the common text before it, so another cause for the
		// fallback would not satisfy the row.
		EXPECT_TRUE(log->contains(std::string("has to use fallback to CPU, encountered ") + c.reason)) << c.reason;
		EXPECT_FALSE(out->get(0)->hasGl()) << c.reason;
		std::vector<double> expected;
		for (int p = 0; p < 6; ++p)
		{
			// The channels of pixel p follow each other in the ramp 1, 3, 5 and so on. With five
			// channels the first pixel is 1, 3, 5, 7, 9 with mean 5. In general the mean is
			// channels * (2p + 1), always whole, so this test doesn't depend on rounding.
			double sum = 0.0;
			for (int k = 0; k < c.channels; ++k)
				sum += 1.0 + 2.0 * (p * c.channels + k);
			expected.push_back(std::round(sum / c.channels));
		}
		EXPECT_EQ(stored(*out->get(0)), expected) << c.reason;
	}
	// Four 8-bit channels go to the GPU.
	const auto grey = ConvertToGrayOperation().processImages(setOf(makeImage(PixelType::UByte, 3, 2, 1, 4, ramp(24, 3.0))));
	// The counterpart to the rows above: under the same default device a suitable frame does end
	// up on the GPU.
	EXPECT_TRUE(grey->get(0)->isGlNewer());
}

TEST(PhotometricAndGrayWithoutGl, ForcedGpuFailsClearlyAndTheDefaultRunsOnTheCpu)
{
	if (GL::ContextManager::get().available())
		GTEST_SKIP() << "OpenGL is available here; ctest runs this test again without it.";
	BakePhotometricInterpretationOperation forced;
	forced.setComputingDevice(ComputingDevice::ForceGPU);
	auto set = invertedPair(PixelType::UByte);
	const auto before = stored(*set->get(0));
	// Finding the text at position 0 with rfind(text, 0) is a test for a prefix, so the rest of
	// the message is free to vary.
	EXPECT_EQ(operationError([&] { forced.processImages(set); })
	              .rfind("[ML.BakePhotometricInterpretationOperation] was forced to run on GPU, but no OpenGL context can be made", 0),
	          0u);
	EXPECT_EQ(stored(*set->get(0)), before);
	// Pixels and display flag have to change together. After the failure both are as before, so
	// the image still displays the same.
	EXPECT_TRUE(set->components().get<DisplayOptions2d>()->invert());
	auto byDefault = invertedPair(PixelType::UByte);
	BakePhotometricInterpretationOperation().processImages(byDefault);
	EXPECT_FALSE(byDefault->components().get<DisplayOptions2d>()->invert());
	// invertedPair builds the same values on each call, so the copy taken from the first set
	// serves for this one too. Here the flag is cleared and the pixels carry the inversion
	// instead.
	EXPECT_NE(stored(*byDefault->get(0)), before);

	ConvertToGrayOperation forcedGrey;
	forcedGrey.setComputingDevice(ComputingDevice::ForceGPU);
	EXPECT_EQ(operationError([&] { forcedGrey.processImages(colourFrames(PixelType::UByte)); })
	              .rfind("[ML.ConvertToGrayOperation] was forced to run on GPU, but no OpenGL context can be made", 0),
	          0u);
	const auto grey = ConvertToGrayOperation().processImages(colourFrames(PixelType::UByte));
	ASSERT_EQ(grey->size(), 3);
	// Frame 2 has four 8-bit channels, which would go to the GPU if there were a context.
	EXPECT_FALSE(grey->get(2)->hasGl());
}
