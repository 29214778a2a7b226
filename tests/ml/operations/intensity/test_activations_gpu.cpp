// Threshold, Sigmoid, Tanh, Softmax and Smooth on the GPU against their CPU twins (llvmpipe in CI).
#include "host/gl/GlTest.h"
#include "ml/fixtures/IntensityTestUtils.h"
#include "ml/operations/intensity/SigmoidOperation.h"
#include "ml/operations/intensity/SmoothOperation.h"
#include "ml/operations/intensity/SoftmaxOperation.h"
#include "ml/operations/intensity/TanhOperation.h"
#include "ml/operations/intensity/ThresholdOperation.h"

#include <gtest/gtest.h>

using namespace Quorvane;
using namespace Quorvane::ML;
using namespace Quorvane::ML::TestSupport;

namespace
{
	/// Frames of 5×4×3 (a volume) and 6×5 (an image) with the channel counts given.
	std::shared_ptr<SharedImageSet> frames(PixelType type, int c0, int c1)
	{
		return setOf({makeImage(type, 5, 4, 3, c0, ramp(5 * 4 * 3 * c0, 0.37, -7.3)),
		              makeImage(type, 6, 5, 1, c1, ramp(6 * 5 * c1, -0.23, 4.1))});
	}

	void compare(Operation& cpuOp, Operation& gpuOp, const std::function<std::shared_ptr<SharedImageSet>()>& input, double tolerance,
	             const std::string& what)
	{
		cpuOp.setComputingDevice(ComputingDevice::ForceCPU);
		gpuOp.setComputingDevice(ComputingDevice::ForceGPU);
		const auto onCpu = cpuOp.processImages(input());
		const auto onGpu = gpuOp.processImages(input());
		ASSERT_TRUE(onCpu && onGpu) << what;
		ASSERT_EQ(onCpu->size(), onGpu->size()) << what;
		for (int f = 0; f < onCpu->size(); ++f)
		{
			EXPECT_EQ(onGpu->get(f)->descriptor().pixelType, onCpu->get(f)->descriptor().pixelType) << what;
			expectValues(stored(*onGpu->get(f)), stored(*onCpu->get(f)), tolerance, what + " frame " + std::to_string(f));
		}
	}
} // namespace

class ActivationsOnGpu : public GlTest::GlFixture
{
};

TEST_F(ActivationsOnGpu, TheGpuGivesTheCpuResult)
{
	for (PixelType type : {PixelType::UByte, PixelType::Short, PixelType::Float})
	{
		const std::string t = pixelTypeName(type);
		auto input = [type] { return frames(type, 2, 2); };
		{
			ThresholdOperation a(0.5, false), b(0.5, false);
			compare(a, b, input, 0.0, "Threshold " + t);
			ThresholdOperation c(0.5, true), d(0.5, true);
			compare(c, d, input, 0.0, "Threshold to_ubyte " + t);
		}
		const double tolerance = type == PixelType::Float ? 1e-5 : 1.0;
		for (float scale : {1.0f, -0.5f, 2.0f})
		{
			SigmoidOperation a(scale), b(scale);
			compare(a, b, input, tolerance, "Sigmoid " + t);
			TanhOperation c(scale), d(scale);
			compare(c, d, input, tolerance, "Tanh " + t);
		}
	}
}

TEST_F(ActivationsOnGpu, SoftmaxRunsEachImageWithItsOwnProgram)
{
	initialisedPlugin(); // installs the plug-in's shaders
	// A volume of 4 channels and an image of 2: each gets the CPU's values.
	SoftmaxOperation a, b;
	compare(a, b, [] { return frames(PixelType::Float, 4, 2); }, 1e-6, "Softmax mixed");
	SoftmaxOperation c, d;
	compare(c, d, [] { return frames(PixelType::Float, 3, 3); }, 1e-6, "Softmax");

	auto set = frames(PixelType::Float, 2, 2);
	SoftmaxOperation gpu;
	gpu.setComputingDevice(ComputingDevice::ForceGPU);
	EXPECT_EQ(gpu.processImages(set), set);
	EXPECT_TRUE(set->get(0)->isGlNewer());

	// More than 4 channels: the CPU by default, an error when the GPU is forced.
	auto five = frames(PixelType::Float, 5, 5);
	const std::vector<double> before = stored(*five->get(0));
	try
	{
		gpu.processImages(five);
		ADD_FAILURE() << "no error";
	}
	catch (const std::exception& e)
	{
		EXPECT_EQ(std::string(e.what()), "[ML.SoftmaxOperation] Cannot force run on GPU with image channels > 4");
	}
	EXPECT_EQ(stored(*five->get(0)), before);
	Log::ScopedCapture log;
	SoftmaxOperation().processImages(five);
	EXPECT_FALSE(five->get(0)->isGlNewer());
}

TEST_F(ActivationsOnGpu, SmoothRoundsFractionalHalfSizesAlike)
{
	for (double half : {1.0, 1.5, 0.4})
		for (bool mm : {false, true})
		{
			auto input = []
			{
				auto set = setOf(makeImage(PixelType::Float, 12, 11, 10, 1, ramp(12 * 11 * 10, 0.61, -30.0)));
				set->get(0)->setSpacing(Eigen::Vector3d(0.5, 0.5, 0.5));
				return set;
			};
			SmoothOperation cpu(half, mm), gpu(half, mm);
			compare(cpu, gpu, input, 1e-3, "Smooth " + std::to_string(half) + (mm ? " mm" : ""));
		}
	// Sizes per axis, and millimetres over a spacing of its own per axis, smooth alike on both paths.
	for (const auto& [half, mm] : {std::pair{Eigen::Vector3d(1, 2, 0), false}, std::pair{Eigen::Vector3d(0.5, 1.5, 3), false},
	                               std::pair{Eigen::Vector3d(2, 2, 2), true}, std::pair{Eigen::Vector3d(1, 0.7, 2.9), true}})
	{
		auto input = []
		{
			// No linear function of the position: a kernel of another size would give other values inside too.
			std::vector<double> v;
			for (int i = 0; i < 12 * 11 * 10; ++i)
				v.push_back(10.0 * std::sin(1.7 * i));
			auto set = setOf(makeImage(PixelType::Float, 12, 11, 10, 1, v));
			set->get(0)->setSpacing(Eigen::Vector3d(0.5, 1.0, 2.0));
			return set;
		};
		SmoothOperation cpu(half, mm), gpu(half, mm);
		compare(cpu, gpu, input, 1e-3,
		        "Smooth " + std::to_string(half.x()) + " " + std::to_string(half.y()) + " " + std::to_string(half.z()) + (mm ? " mm" : ""));
	}
	// The GPU path leaves the input as it is and returns a new set.
	auto set = setOf(makeImage(PixelType::Float, 8, 8, 1, 1, ramp(64, 1.0, 0.0)));
	const std::vector<double> before = stored(*set->get(0));
	SmoothOperation gpu(Eigen::Vector3d(1, 1, 2));
	gpu.setComputingDevice(ComputingDevice::ForceGPU);
	const auto out = gpu.processImages(set);
	EXPECT_NE(out, set);
	EXPECT_EQ(stored(*set->get(0)), before);
}
