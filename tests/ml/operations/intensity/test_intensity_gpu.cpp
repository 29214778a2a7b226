// Every intensity operation on the GPU against its CPU twin, on a GL context (llvmpipe in CI).
#include "host/gl/GlTest.h"
#include "ml/fixtures/IntensityTestUtils.h"
#include "ml/operations/intensity/AddRandomNoiseOperation.h"
#include "ml/operations/intensity/AdjustShiftScaleOperation.h"
#include "ml/operations/intensity/ClipOperation.h"
#include "ml/operations/intensity/GammaCorrectionOperation.h"
#include "ml/operations/intensity/HighPassOperation.h"
#include "ml/operations/intensity/InvertOperation.h"
#include "ml/operations/intensity/NormalizeMADOperation.h"
#include "ml/operations/intensity/NormalizeNormalOperation.h"
#include "ml/operations/intensity/NormalizePercentileOperation.h"
#include "ml/operations/intensity/NormalizeUniformOperation.h"

#include <gtest/gtest.h>

#include <functional>

using namespace Quorvane;
using namespace Quorvane::ML;
using namespace Quorvane::ML::TestSupport;

namespace
{
	// A case holds a factory rather than an operation, so that each test can build separate
	// instances with identical parameters and set a different device on each.
	struct GpuCase
	{
		std::string name;
		std::function<std::unique_ptr<Operation>()> make;
		/// The device of the CPU twin: HighPass refuses ForceCPU, and takes the CPU for images without a GPU copy.
		ComputingDevice cpuDevice = ComputingDevice::ForceCPU;
	};

	// The list is built once, on the first call, and later calls return the same object. An
	// operation added here is picked up both by the comparison with the CPU and by the test
	// without OpenGL.
	const std::vector<GpuCase>& gpuCases()
	{
		static const std::vector<GpuCase> cases = {
		    {"Clip", [] { return std::make_unique<ClipOperation>(-3.0f, 40.0f); }},
		    {"AdjustShiftScale",
		     [] { return std::make_unique<AdjustShiftScaleOperation>(std::vector<double>{3.0}, std::vector<double>{-0.75}); }},
		    {"AdjustShiftScale per channel",
		     [] {
			     // One shift and one scale per channel, so this case depends on input() making
			     // images of exactly 2 channels.
			     return std::make_unique<AdjustShiftScaleOperation>(std::vector<double>{1, 2}, std::vector<double>{4, -2});
		     }},
		    {"GammaCorrection", [] { return std::make_unique<GammaCorrectionOperation>(0.7); }},
		    {"Invert", [] { return std::make_unique<InvertOperation>(); }},
		    {"HighPass", [] { return std::make_unique<HighPassOperation>(2); }, ComputingDevice::GPUIfGlImage},
		    {"AddRandomNoise uniform", [] { return std::make_unique<AddRandomNoiseOperation>("uniform", 5.0, 1.0); }},
		    {"AddRandomNoise gaussian", [] { return std::make_unique<AddRandomNoiseOperation>("gaussian", 5.0, 1.0); }},
		    {"AddRandomNoise shot", [] { return std::make_unique<AddRandomNoiseOperation>("shot", 0.5, 1.0); }},
		    {"AddRandomNoise gamma", [] { return std::make_unique<AddRandomNoiseOperation>("gamma", 2.0, 1.0); }},
		    {"NormalizeNormal", [] { return std::make_unique<NormalizeNormalOperation>(); }},
		    {"NormalizeNormal keeping the background", [] { return std::make_unique<NormalizeNormalOperation>(true, 60.0f); }},
		    {"NormalizeUniform", [] { return std::make_unique<NormalizeUniformOperation>(-2.0f, 3.0f); }},
		    {"NormalizeMAD", [] { return std::make_unique<NormalizeMADOperation>(); }},
		    {"NormalizePercentile", [] { return std::make_unique<NormalizePercentileOperation>(0.1f, 0.9f, true, true); }},
		};
		return cases;
	}

	/// Two frames of 2 channels whose values avoid rounding ties after every operation above.
	std::shared_ptr<SharedImageSet> input(PixelType type)
	{
		const bool isUnsigned = !isSignedPixelType(type);
		// The steps are fractional, so for integer types the values are floored before the images
		// are made; the comparison then starts from whole numbers.
		std::vector<double> a = ramp(5 * 4 * 3 * 2, 1.37, isUnsigned ? 3.1 : -40.3), b = ramp(5 * 4 * 3 * 2, -0.61, 60.2);
		if (isIntegerPixelType(type))
			for (auto* v : {&a, &b})
				for (double& x : *v)
					x = std::floor(x);
		return setOf({makeImage(type, 5, 4, 3, 2, a, 0.0, 1.0), makeImage(type, 5, 4, 3, 2, b, 0.0, 1.0)});
	}
} // namespace

class IntensityOnGpu : public GlTest::GlFixture
{
};

// Each operation runs once per device on equal input, and the CPU result serves as the reference
// for pixels and descriptors alike.
TEST_F(IntensityOnGpu, EveryOperationGivesTheCpuResult)
{
	for (const PixelType type : {PixelType::UByte, PixelType::Short, PixelType::Float})
		for (const auto& c : gpuCases())
		{
			const std::string what = c.name + " on " + pixelTypeName(type);
			auto cpuOp = c.make(), gpuOp = c.make();
			cpuOp->setComputingDevice(c.cpuDevice);
			gpuOp->setComputingDevice(ComputingDevice::ForceGPU);
			// Both engines get the same seed before they run, since the noise operations can only
			// be compared when both twins start from the same random state.
			cpuOp->seedRandomEngine(21);
			gpuOp->seedRandomEngine(21);
			// Each twin gets its own freshly built set, because the operations change images in
			// place.
			const auto onCpu = cpuOp->processImages(input(type));
			const auto onGpu = gpuOp->processImages(input(type));
			ASSERT_TRUE(onCpu && onGpu) << what;
			for (int f = 0; f < 2; ++f)
			{
				// Without this check, an operation that quietly used the CPU would match its twin
				// and the test would prove nothing.
				EXPECT_TRUE(onGpu->get(f)->isGlNewer()) << what << ": the GPU path did not run";
				EXPECT_FALSE(onCpu->get(f)->hasGl()) << what;
				EXPECT_EQ(onGpu->get(f)->descriptor(), onCpu->get(f)->descriptor()) << what;
				// The GPU computes in single precision: integers may differ by one where a result lies next to .5.
				const auto cpu = stored(*onCpu->get(f));
				// For float pixels the tolerance grows with the largest CPU value: a maximum of 99
				// allows 0.01.
				const double tolerance = type == PixelType::Float ? 1e-4 * (1.0 + *std::max_element(cpu.begin(), cpu.end())) : 1.0;
				expectValues(stored(*onGpu->get(f)), cpu, tolerance, what);
			}
		}
}

TEST_F(IntensityOnGpu, TheDefaultDeviceFollowsTheRendererAndTheImages)
{
	// This block applies only to a software rasteriser; on a hardware renderer the test goes
	// straight to the default-device checks below.
	if (GL::ContextManager::get().renderer() == GL::Renderer::Software)
	{
		// A software rasteriser is no GPU for the default device, even with a current context; ForceGPU runs there.
		const QuorvaneTest::ScopedEnvironment unset("QUORVANE_GL_SOFTWARE", nullptr);
		auto bytes = input(PixelType::UByte);
		ClipOperation(0.0f, 10.0f).processImages(bytes);
		EXPECT_FALSE(bytes->get(0)->hasGl());
		ClipOperation forced(0.0f, 10.0f);
		forced.setComputingDevice(ComputingDevice::ForceGPU);
		// The same set is reused on purpose: it had no GL copy after the default run, so the copy
		// found now comes from the forced one.
		forced.processImages(bytes);
		EXPECT_TRUE(bytes->get(0)->isGlNewer());
	}
	// Chosen (or on a GPU) the default device takes the GPU for GPU-capable pixels and the CPU for the others.
	const GlTest::SoftwareRendererForDefaults chosen;
	// The object declared above stays in scope to the end of the test, so its choice covers both
	// the byte and the integer images.
	auto bytes = input(PixelType::UByte);
	ClipOperation(0.0f, 10.0f).processImages(bytes);
	EXPECT_TRUE(bytes->get(0)->isGlNewer());
	// Int stands for the pixel types the default device leaves to the CPU. The clip still has to
	// happen there: -5 becomes 0 and 50 becomes 10.
	auto ints = setOf(makeImage(PixelType::Int, 2, 1, 1, 1, {-5, 50}));
	Log::ScopedCapture log;
	ClipOperation(0.0f, 10.0f).processImages(ints);
	EXPECT_FALSE(ints->get(0)->hasGl());
	EXPECT_EQ(stored(*ints->get(0)), (std::vector<double>{0, 10}));
}

// A plain TEST rather than the GL fixture, because it needs a process in which no context can be
// made.
TEST(IntensityWithoutGl, ForcedGpuFailsClearlyAndTheDefaultRunsOnTheCpu)
{
	if (GL::ContextManager::get().available())
		GTEST_SKIP() << "OpenGL is available here; ctest runs this test again without it.";
	for (const auto& c : gpuCases())
	{
		auto forced = c.make();
		forced->setComputingDevice(ComputingDevice::ForceGPU);
		auto set = input(PixelType::Float);
		const auto before = stored(*set->get(0));
		// Searching backwards from position 0 can only match at the start, so a result of 0 means
		// the message begins with this text, whatever detail follows it.
		EXPECT_EQ(operationError([&] { forced->processImages(set); })
		              .rfind("[ML." + forced->name() + "] was forced to run on GPU, but no OpenGL context can be made", 0),
		          0u)
		    << c.name;
		// The forced run must fail before it touches a pixel.
		EXPECT_EQ(stored(*set->get(0)), before) << c.name;
		auto byDefault = c.make();
		EXPECT_TRUE(byDefault->processImages(input(PixelType::Float))) << c.name;
	}
}
