// Foreground-guided label upsampling on the CPU.
// - Fusion: a 4-channel 128^3 softmax (2 mm) onto a 256^3 sigmoid (1 mm), guidance weight 0.5 (every channel is
//   resampled) and no refinement, against resampling the same 4 channels onto the same grid with the host
//   resampler alone (goal: <= 1.5).
// - Refinement: each kernel of one refinement pass and the convergence test on a 256^3 8-bit label map of blocks
//   of three labels, against a multi-threaded memcpy of the bytes the kernel writes (the label map's; the float
//   scores' for the indicator and the best-score update; the label map's for the convergence test) (goal: <= 2).
// At the end a table gives each ratio; the baselines are measured in the same run.

#include "bench/RatioReporter.h"
#include "host/imagemath/ImageMath.h"
#include "host/imaging/SharedImageSet.h"
#include "host/imaging/algorithms/ImageResamplingAlgorithm.h"
#include "ml/DataItem.h"
#include "ml/operations/labels/ForegroundGuidedLabelUpsamplingOperation.h"
#include "ml/operations/labels/LabelUpsamplingKernels.h"

#include <benchmark/benchmark.h>
#include <omp.h>

#include <cstring>
#include <iostream>
#include <random>

using namespace Quorvane;
using namespace Quorvane::ML;
namespace Kernels = Quorvane::ML::LabelUpsampling;

namespace
{
	constexpr int kSize = 256;
	constexpr ImageMath::DeviceStrategy kCpu = ImageMath::CPU;

	std::shared_ptr<SharedImage> floatImage(int size, int channels, double spacing, std::mt19937& rng)
	{
		auto img = std::make_shared<SharedImage>(ImageDescriptor(PixelType::Float, size, size, size, channels));
		img->setSpacing(Eigen::Vector3d::Constant(spacing));
		std::uniform_real_distribution<float> dist(0.0f, 1.0f);
		float* p = static_cast<float*>(img->mem()->data());
		for (size_t i = 0; i < img->mem()->numberOfElements(); ++i)
			p[i] = dist(rng);
		return img;
	}

	/// Blocks of 32^3 voxels holding labels 1 to 3, background in a margin of 16.
	std::shared_ptr<SharedImageSet> labelMap()
	{
		auto img = std::make_shared<SharedImage>(ImageDescriptor(PixelType::UByte, kSize, kSize, kSize, 1));
		auto* p = static_cast<uint8_t*>(img->mem()->data());
		for (int z = 0; z < kSize; ++z)
			for (int y = 0; y < kSize; ++y)
				for (int x = 0; x < kSize; ++x)
				{
					const bool inside = std::min({x, y, z}) >= 16 && std::max({x, y, z}) < kSize - 16;
					*p++ = inside ? uint8_t(1 + (x / 32 + y / 32 + z / 32) % 3) : 0;
				}
		return std::make_shared<SharedImageSet>(img);
	}

	std::shared_ptr<SharedImageSet> floatSet(std::mt19937& rng)
	{
		return std::make_shared<SharedImageSet>(floatImage(kSize, 1, 1.0, rng));
	}

	void copyBytes(void* dst, const void* src, size_t bytes)
	{
#pragma omp parallel
		{
			const size_t t = size_t(omp_get_thread_num()), nt = size_t(omp_get_num_threads());
			const size_t b = bytes * t / nt, e = bytes * (t + 1) / nt;
			std::memcpy(static_cast<char*>(dst) + b, static_cast<const char*>(src) + b, e - b);
		}
	}

	void BM_Copy(benchmark::State& st, PixelType type)
	{
		const ImageDescriptor d(type, kSize, kSize, kSize, 1);
		auto src = MemImage::create(d), dst = MemImage::create(d);
		std::memset(dst->data(), 1, dst->byteSize());
		for (auto _ : st)
			copyBytes(dst->data(), src->data(), dst->byteSize());
		st.SetBytesProcessed(int64_t(st.iterations()) * int64_t(dst->byteSize()));
	}

	void BM_Fusion(benchmark::State& st)
	{
		std::mt19937 rng(3);
		auto sigmoid = std::make_shared<SharedImageSet>(floatImage(kSize, 1, 1.0, rng));
		auto softmax = std::make_shared<SharedImageSet>(floatImage(kSize / 2, 4, 2.0, rng));
		ForegroundGuidedLabelUpsamplingOperation op({"s", "p"}, std::string("labels"), false, true, 0.5f, 0);
		op.setComputingDevice(ComputingDevice::ForceCPU);
		for (auto _ : st)
		{
			DataItem item;
			item.set("s", sigmoid);
			item.set("p", softmax);
			op.process(item);
			benchmark::DoNotOptimize(item.get("labels"));
		}
	}

	void BM_ResampleAlone(benchmark::State& st)
	{
		std::mt19937 rng(3);
		SharedImageSet sigmoid(floatImage(kSize, 1, 1.0, rng));
		SharedImageSet softmax(floatImage(kSize / 2, 4, 2.0, rng));
		for (auto _ : st)
		{
			// Configured as the operation resamples its channels.
			ImageResamplingAlgorithm algorithm(&softmax, &sigmoid);
			algorithm.p_reductionMode.setValue(ImageResamplingAlgorithm::Average);
			algorithm.p_interpolationMode.setValue(InterpolationMode::Linear);
			algorithm.p_copyComponents.setValue(true);
			algorithm.compute();
			benchmark::DoNotOptimize(algorithm.takeOutput().extractFirstImage());
		}
	}

	/// The working sets of one refinement pass over the label map.
	struct Refinement
	{
		std::mt19937 rng{5};
		std::shared_ptr<SharedImageSet> labels = labelMap();
		std::shared_ptr<SharedImageSet> previous = labelMap();
		std::shared_ptr<SharedImageSet> masks = labelMap();
		std::shared_ptr<SharedImageSet> protectedMap = labelMap();
		std::shared_ptr<SharedImageSet> scores = floatSet(rng);
		std::shared_ptr<SharedImageSet> best = floatSet(rng);

		Refinement() { Kernels::markBoundaries(*masks->get(0), *previous->get(0), kCpu); }
	};

	template <typename F> void refinementKernel(benchmark::State& st, F kernel)
	{
		Refinement r;
		for (auto _ : st)
			kernel(r);
	}

	void registerAll()
	{
		// One unit for all: the ratios divide the times as reported.
		benchmark::RegisterBenchmark("Copy/uint8", BM_Copy, PixelType::UByte)->UseRealTime()->Unit(benchmark::kMillisecond);
		benchmark::RegisterBenchmark("Copy/float", BM_Copy, PixelType::Float)->UseRealTime()->Unit(benchmark::kMillisecond);
		benchmark::RegisterBenchmark("Fusion/4x128^3->256^3", BM_Fusion)->UseRealTime()->Unit(benchmark::kMillisecond);
		benchmark::RegisterBenchmark("ResampleAlone/4x128^3->256^3", BM_ResampleAlone)->UseRealTime()->Unit(benchmark::kMillisecond);

		const auto add = [](const char* name, auto kernel)
		{ benchmark::RegisterBenchmark(name, refinementKernel<decltype(kernel)>, kernel)->UseRealTime()->Unit(benchmark::kMillisecond); };
		add("Refine/MarkBoundaries/uint8", [](Refinement& r) { Kernels::markBoundaries(*r.masks->get(0), *r.labels->get(0), kCpu); });
		add("Refine/ProtectLabels/uint8", [](Refinement& r) { Kernels::protectLabels(*r.masks->get(0), *r.protectedMap->get(0), kCpu); });
		add("Refine/ReleaseBoundaries/uint8", [](Refinement& r) { Kernels::releaseBoundaries(*r.labels, *r.masks, *r.previous, kCpu); });
		add("Refine/LabelIndicator/float", [](Refinement& r) { Kernels::labelIndicator(*r.scores, *r.previous, 2, kCpu); });
		add("Refine/TakeLabel/uint8", [](Refinement& r) { Kernels::takeLabel(*r.labels, *r.masks, *r.scores, *r.best, 2, kCpu); });
		add("Refine/RaiseBest/float", [](Refinement& r) { Kernels::raiseBest(*r.best, *r.masks, *r.scores, kCpu); });
		add("Refine/LabelsUnchanged/uint8",
		    [](Refinement& r) { benchmark::DoNotOptimize(Kernels::labelsUnchanged(*r.previous, *r.labels)); });
	}
} // namespace

int main(int argc, char** argv)
{
	registerAll();
	benchmark::Initialize(&argc, argv);
	Quorvane::Bench::RatioReporter reporter;
	benchmark::RunSpecifiedBenchmarks(&reporter);

	std::cout << "\nRatios (goals: fusion/resampling <= 1.5, refinement kernel/copy <= 2)\n";
	const auto ratio = [&](const std::string& name, const std::string& baseline) { reporter.printRealTimeRatio(name, baseline); };
	ratio("Fusion/4x128^3->256^3", "ResampleAlone/4x128^3->256^3");
	for (const char* kernel : {"MarkBoundaries/uint8", "ProtectLabels/uint8", "ReleaseBoundaries/uint8", "LabelIndicator/float",
	                           "TakeLabel/uint8", "RaiseBest/float", "LabelsUnchanged/uint8"})
	{
		const std::string name = std::string("Refine/") + kernel;
		ratio(name, name.substr(name.size() - 5) == "float" ? "Copy/float" : "Copy/uint8");
	}
	benchmark::Shutdown();
	return 0;
}
