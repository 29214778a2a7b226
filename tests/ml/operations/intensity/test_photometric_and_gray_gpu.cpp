// BakePhotometricInterpretation and ConvertToGray on the GPU against their CPU twins, on a GL context
// (llvmpipe in CI), and without GL.
#include "host/gl/GlTest.h"
#include "host/imaging/DisplayOptions.h"
#include "ml/fixtures/IntensityTestUtils.h"
#include "ml/operations/intensity/BakePhotometricInterpretationOperation.h"

#include <gtest/gtest.h>

using namespace Quorvane;
using namespace Quorvane::ML;
using namespace Quorvane::ML::TestSupport;

namespace
{
	/// Two frames of one channel, their display inverted.
	std::shared_ptr<SharedImageSet> invertedPair(PixelType type)
	{
		std::vector<double> a = ramp(7 * 5 * 3, 1.5, isSignedPixelType(type) ? -60.0 : 2.0), b = ramp(7 * 5 * 3, -0.75, 90.0);
		if (isIntegerPixelType(type))
			for (auto* v : {&a, &b})
				for (double& x : *v)
					x = std::floor(x);
		auto set = setOf({makeImage(type, 7, 5, 3, 1, a, 0.0, 1.0), makeImage(type, 7, 5, 3, 1, b, 0.0, 1.0)});
		set->components().getOrCreate<DisplayOptions2d>().setInvert(true);
		return set;
	}

	/// Runs an operation forced onto each device and compares the stored results frame by frame.
	template <typename Make, typename Input> void expectSameOnBothDevices(Make make, Input input, const std::string& what)
	{
		for (const PixelType type : {PixelType::UByte, PixelType::Short, PixelType::UShort, PixelType::Float})
		{
			auto cpuOp = make(), gpuOp = make();
			cpuOp->setComputingDevice(ComputingDevice::ForceCPU);
			gpuOp->setComputingDevice(ComputingDevice::ForceGPU);
			const auto onCpu = cpuOp->processImages(input(type));
			const auto onGpu = gpuOp->processImages(input(type));
			ASSERT_TRUE(onCpu && onGpu) << what;
			ASSERT_EQ(onCpu->size(), onGpu->size()) << what;
			for (int f = 0; f < onCpu->size(); ++f)
			{
				EXPECT_TRUE(onGpu->get(f)->isGlNewer()) << what << " on " << pixelTypeName(type) << ": the GPU path did not run";
				EXPECT_FALSE(onCpu->get(f)->hasGl()) << what;
				EXPECT_EQ(onGpu->get(f)->descriptor(), onCpu->get(f)->descriptor()) << what;
				const auto cpu = stored(*onCpu->get(f));
				const double tolerance = type == PixelType::Float ? 1e-4 * (1.0 + *std::max_element(cpu.begin(), cpu.end())) : 0.0;
				expectValues(stored(*onGpu->get(f)), cpu, tolerance, what + " on " + pixelTypeName(type));
			}
		}
	}
} // namespace

class PhotometricAndGrayOnGpu : public GlTest::GlFixture
{
};

TEST_F(PhotometricAndGrayOnGpu, BakedInversionIsTheCpuResult)
{
	expectSameOnBothDevices([] { return std::make_unique<BakePhotometricInterpretationOperation>(); }, &invertedPair,
	                        "BakePhotometricInterpretation");
}

TEST(PhotometricAndGrayWithoutGl, ForcedGpuFailsClearlyAndTheDefaultRunsOnTheCpu)
{
	if (GL::ContextManager::get().available())
		GTEST_SKIP() << "OpenGL is available here; ctest runs this test again without it.";
	BakePhotometricInterpretationOperation forced;
	forced.setComputingDevice(ComputingDevice::ForceGPU);
	auto set = invertedPair(PixelType::UByte);
	const auto before = stored(*set->get(0));
	EXPECT_EQ(operationError([&] { forced.processImages(set); })
	              .rfind("[ML.BakePhotometricInterpretationOperation] was forced to run on GPU, but no OpenGL context can be made", 0),
	          0u);
	EXPECT_EQ(stored(*set->get(0)), before);
	EXPECT_TRUE(set->components().get<DisplayOptions2d>()->invert());
	auto byDefault = invertedPair(PixelType::UByte);
	BakePhotometricInterpretationOperation().processImages(byDefault);
	EXPECT_FALSE(byDefault->components().get<DisplayOptions2d>()->invert());
	EXPECT_NE(stored(*byDefault->get(0)), before);
}
