// Patch extraction throughput: splitting a volume into its patch grid and drawing oriented patches, each
// against a multi-threaded copy of the bytes it produces, measured in the same run.
//
// Counters: x_copy = time / copying the output bytes into fresh buffers (allocated as patches are, so the
// first touch of new pages counts on both sides); x_copy_warm = time / copying into buffers written before.
// Run with OMP_NUM_THREADS=4 for the 4-thread goals (splitting within 2x, oriented patches within 10x of x_copy).

#include "host/imaging/SharedImageSet.h"
#include "ml/samplers/OrientedROISampler.h"
#include "ml/samplers/SplitROISampler.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <vector>

using namespace Quorvane;
using namespace Quorvane::ML;

namespace
{
	std::shared_ptr<SharedImageSet> makeVolume(PixelType type, int w, int h, int d)
	{
		auto img = std::make_shared<SharedImage>(ImageDescriptor(type, w, h, d, 1));
		auto* bytes = static_cast<uint8_t*>(img->mem()->data());
		const int64_t n = int64_t(img->descriptor().byteSize());
#pragma omp parallel for schedule(static)
		for (int64_t i = 0; i < n; ++i)
			bytes[i] = uint8_t(uint64_t(i) * 2654435761u >> 24);
		return std::make_shared<SharedImageSet>(img);
	}

	/// Best time of copying `patches` chunks of the patch's bytes out of the volume, one chunk per task on
	/// the OpenMP threads, into fresh patch images or into images written before.
	double copySeconds(const SharedImageSet& volume, const ImageDescriptor& patch, int patches, bool fresh)
	{
		const auto* source = static_cast<const uint8_t*>(volume.mem()->data());
		const uint64_t bytes = patch.byteSize();
		const uint64_t chunks = std::max<uint64_t>(1, volume.img()->descriptor().byteSize() / bytes);
		std::vector<std::unique_ptr<MemImage>> warm;
		for (int i = 0; i < patches && !fresh; ++i)
		{
			warm.push_back(MemImage::create(patch));
			std::memset(warm.back()->data(), 1, bytes);
		}
		double best = 1e30;
		for (int r = 0; r < 3; ++r)
		{
			std::vector<std::unique_ptr<MemImage>> out(static_cast<size_t>(patches));
			const auto t0 = std::chrono::steady_clock::now();
#pragma omp parallel for schedule(dynamic)
			for (int i = 0; i < patches; ++i)
			{
				MemImage* target = warm.empty() ? nullptr : warm[size_t(i)].get();
				if (fresh)
				{
					out[size_t(i)] = MemImage::create(patch, MemImage::Fill::Uninitialized);
					target = out[size_t(i)].get();
				}
				std::memcpy(target->data(), source + (uint64_t(i) % chunks) * bytes, bytes);
			}
			best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
			benchmark::DoNotOptimize(out.data());
		}
		return best;
	}

	template <typename Run>
	void timeAgainstCopy(benchmark::State& state, const SharedImageSet& volume, const ImageDescriptor& patch, Run&& run)
	{
		// One run first: the kernel may have to gather huge pages for the first burst of new memory, which
		// neither the runs nor the copies below should pay alone.
		int patches = run()->size();
		double seconds = 0.0;
		for (auto _ : state)
		{
			const auto t0 = std::chrono::steady_clock::now();
			std::shared_ptr<SharedImageSet> out = run();
			seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
			patches = out->size();
			state.PauseTiming();
			out.reset();
			state.ResumeTiming();
		}
		const double perRun = seconds / double(state.iterations());
		state.counters["patches"] = patches;
		state.counters["GB/s_out"] = double(patch.byteSize()) * patches / perRun / 1e9;
		state.counters["x_copy"] = perRun / copySeconds(volume, patch, patches, true);
		state.counters["x_copy_warm"] = perRun / copySeconds(volume, patch, patches, false);
	}

	// 512 × 512 × 256 floats into 96³ patches with step 0.5: 10 × 10 × 5 patches.
	void BM_SplitIntoPatches(benchmark::State& state)
	{
		const auto volume = makeVolume(PixelType::Float, 512, 512, 256);
		SplitROISampler sampler(Eigen::Vector3i(96, 96, 96), 0.5, true, true);
		sampler.setComputingDevice(ComputingDevice::ForceCPU);
		timeAgainstCopy(state, *volume, ImageDescriptor(PixelType::Float, 96, 96, 96), [&] { return sampler.processImages(volume); });
	}
	BENCHMARK(BM_SplitIntoPatches)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

	// 64 oriented float patches of 64³ from a 256³ volume, rotated, scaled and sheared.
	void BM_OrientedPatches(benchmark::State& state)
	{
		const auto volume = makeVolume(PixelType::Float, 256, 256, 256);
		OrientedROISampler sampler(Eigen::Vector3i(64, 64, 64), Eigen::Vector3d::Ones(), 64, Eigen::Vector3d(20, 20, 20),
		                           Eigen::Vector3d(0.5, 0.5, 0.5), Eigen::Vector3d(0.05, 0.05, 0.05), Eigen::Vector3d(0.1, 0.1, 0.1));
		sampler.setComputingDevice(ComputingDevice::ForceCPU);
		sampler.seedRandomEngine(1);
		timeAgainstCopy(state, *volume, ImageDescriptor(PixelType::Float, 64, 64, 64),
		                [&]
		                {
			                sampler.computeROI(volume.get());
			                return std::shared_ptr<SharedImageSet>(sampler.extractROI(volume.get(), std::nullopt));
		                });
	}
	BENCHMARK(BM_OrientedPatches)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
} // namespace

BENCHMARK_MAIN();
