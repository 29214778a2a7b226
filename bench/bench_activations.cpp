// Threshold, Sigmoid and Softmax (4 channels) on a 256^3 float volume against a copy of the same bytes measured
// in the same run (goal <= 1.5), and StandardizeImageAxes on a 10-frame set against baking each frame once with
// the host bake algorithm (goal <= 1.2). Every operation takes its CPU path (the data have no GPU copy).
//
// On a shared machine run with OMP_WAIT_POLICY=passive: spinning threads of other programs distort the times.

#include "bench/BenchSupport.h"
#include "bench/RatioReporter.h"
#include "host/imaging/SharedImageSet.h"
#include "host/imaging/algorithms/BakeTransformationAlgorithm.h"
#include "ml/operations/geometry/StandardizeImageAxesOperation.h"
#include "ml/operations/intensity/SigmoidOperation.h"
#include "ml/operations/intensity/SoftmaxOperation.h"
#include "ml/operations/intensity/ThresholdOperation.h"

#include <benchmark/benchmark.h>
#include <omp.h>

#include <cstring>
#include <functional>
#include <iostream>
#include <random>

using namespace Quorvane;
using namespace Quorvane::ML;

namespace
{
	constexpr int kSize = 256;

	std::shared_ptr<SharedImageSet> floatVolume(int channels)
	{
		auto img = std::make_shared<SharedImage>(ImageDescriptor(PixelType::Float, kSize, kSize, kSize, channels));
		std::mt19937 rng(5);
		std::uniform_real_distribution<float> dist(-5.0f, 5.0f);
		float* p = static_cast<float*>(img->mem()->data());
		for (uint64_t i = 0; i < img->mem()->numberOfElements(); ++i)
			p[i] = dist(rng);
		return std::make_shared<SharedImageSet>(img);
	}

	void BM_Copy(benchmark::State& st, size_t bytes)
	{
		std::vector<char> src(bytes, 1), dst(bytes, 0);
		for (auto _ : st)
		{
			Quorvane::Bench::copyBytes(dst.data(), src.data(), bytes);
			benchmark::ClobberMemory();
		}
	}

	void BM_Operation(benchmark::State& st, std::function<std::unique_ptr<Operation>()> make, int channels)
	{
		auto op = make();
		op->setComputingDevice(ComputingDevice::ForceCPU);
		const auto original = floatVolume(channels);
		for (auto _ : st)
		{
			st.PauseTiming();
			auto set = std::shared_ptr<SharedImageSet>(original->clone());
			st.ResumeTiming();
			benchmark::DoNotOptimize(op->processImages(set));
		}
	}

	/// Ten 96×80×64 frames whose first two axes are swapped in the world, so that every one is baked; towards LPS
	/// the operation bakes exactly what the baseline bakes, and the ratio shows what it adds.
	std::shared_ptr<SharedImageSet> turnedFrames()
	{
		auto set = std::make_shared<SharedImageSet>();
		Eigen::Matrix4d m = Eigen::Matrix4d::Identity();
		m.topLeftCorner<3, 3>() << 0, 1, 0, 1, 0, 0, 0, 0, 1;
		for (int i = 0; i < 10; ++i)
		{
			auto frame = std::make_shared<SharedImage>(ImageDescriptor(PixelType::Short, 96, 80, 64, 1));
			auto* p = static_cast<int16_t*>(frame->mem()->data());
			for (uint64_t k = 0; k < frame->mem()->numberOfElements(); ++k)
				p[k] = int16_t(k * 7 + i);
			frame->setMatrixToWorld(m);
			set->add(frame);
		}
		return set;
	}

	void BM_BakeEachFrame(benchmark::State& st)
	{
		const auto original = turnedFrames();
		for (auto _ : st)
		{
			BakeTransformationAlgorithm bake;
			bake.setInput(original.get());
			bake.setNearestInterpolation(true);
			bake.setDevice(ImageMath::CPU);
			for (int i = 0; i < original->size(); ++i)
				benchmark::DoNotOptimize(bake.applyTo(i));
		}
	}

	void BM_StandardizeImageAxes(benchmark::State& st)
	{
		StandardizeImageAxesOperation op("LPS");
		op.setComputingDevice(ComputingDevice::ForceCPU);
		const auto original = turnedFrames();
		for (auto _ : st)
		{
			st.PauseTiming();
			auto set = std::make_shared<SharedImageSet>();
			for (const auto& frame : original->images())
				set->add(std::shared_ptr<SharedImage>(frame->clone()));
			st.ResumeTiming();
			benchmark::DoNotOptimize(op.processImages(set));
		}
	}
} // namespace

int main(int argc, char** argv)
{
	const size_t voxels = size_t(kSize) * kSize * kSize;
	benchmark::RegisterBenchmark("Copy/float", BM_Copy, voxels * 4)->UseRealTime()->Unit(benchmark::kMillisecond);
	benchmark::RegisterBenchmark("Copy/float 4 channels", BM_Copy, voxels * 16)->UseRealTime()->Unit(benchmark::kMillisecond);
	benchmark::RegisterBenchmark("Threshold", BM_Operation, [] { return std::make_unique<ThresholdOperation>(0.5, false); }, 1)
	    ->UseRealTime()
	    ->Unit(benchmark::kMillisecond);
	benchmark::RegisterBenchmark("Sigmoid", BM_Operation, [] { return std::make_unique<SigmoidOperation>(1.0f); }, 1)
	    ->UseRealTime()
	    ->Unit(benchmark::kMillisecond);
	benchmark::RegisterBenchmark("Softmax", BM_Operation, [] { return std::make_unique<SoftmaxOperation>(); }, 4)
	    ->UseRealTime()
	    ->Unit(benchmark::kMillisecond);
	benchmark::RegisterBenchmark("BakeEachFrame", BM_BakeEachFrame)->UseRealTime()->Unit(benchmark::kMillisecond);
	benchmark::RegisterBenchmark("StandardizeImageAxes", BM_StandardizeImageAxes)->UseRealTime()->Unit(benchmark::kMillisecond);

	benchmark::Initialize(&argc, argv);
	Quorvane::Bench::RatioReporter reporter;
	benchmark::RunSpecifiedBenchmarks(&reporter);

	const auto time = [&](const std::string& name) { return reporter.time(name + "/real_time"); };
	const auto ratio = [&](const std::string& what, const std::string& baseline, double goal)
	{
		const double a = time(what), b = time(baseline);
		if (a > 0.0 && b > 0.0)
			std::cout << what << ": " << a / b << " x " << baseline << " (goal <= " << goal << ")\n";
	};
	std::cout << "\nRatios to the baselines of this run\n";
	ratio("Threshold", "Copy/float", 1.5);
	ratio("Sigmoid", "Copy/float", 1.5);
	ratio("Softmax", "Copy/float 4 channels", 1.5);
	ratio("StandardizeImageAxes", "BakeEachFrame", 1.2);
	return 0;
}
