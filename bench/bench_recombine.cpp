// Incremental patch recombination of a 512 × 512 × 256 float volume from 96³ patches with step 0.5 (500 patches,
// about 6.6 per voxel), against a multi-threaded copy of the volume's bytes measured in the same run.
// Reported per run: time / copy; the floor, the bytes the recombination must move at the copy's speed (each patch
// read once, its block of the accumulator read and written once, the result read and written once when it is
// normalised), per copy and time / floor; and the peak resident memory beyond the input volume and the output,
// also in units of the float accumulator (one accumulator plus one weight map is the budget). "Planned" runs name
// the regions at the set-up, so that the grid's weights are summed per axis and no weight volume is held.
// One run goes untimed first: the first use of fresh memory in a process can cost more than the recombination
// (on virtual machines the host backs the pages then), which the copy, into a buffer written before, does not pay.
// Each patch is two parallel loops; on a machine busy with other work OpenMP's spinning waits stall them, and
// OMP_WAIT_POLICY=passive gives the figures that hold there.

#include "bench/BenchSupport.h"
#include "host/imaging/PixelMemoryPool.h"
#include "host/imaging/SharedImageSet.h"
#include "ml/DataItem.h"
#include "ml/elements/ImageElement.h"
#include "ml/operations/patches/RecombinePatchesOperation.h"
#include "ml/operations/patches/SplitIntoPatchesOperation.h"

#include <benchmark/benchmark.h>
#include <omp.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

using namespace Quorvane;
using namespace Quorvane::ML;
using namespace Quorvane::Bench;

namespace
{
	const Eigen::Vector3i kVolume(512, 512, 256);
	const Eigen::Vector3i kPatch(96, 96, 96);
	constexpr double kStep = 0.5;

	/// Seconds of the fastest of a few copies of the volume's bytes into a buffer written once before.
	double copySeconds(const SharedImage& volume)
	{
		const size_t bytes = volume.mem()->byteSize();
		std::vector<char> target(bytes, 1);
		double best = 1e30;
		for (int i = 0; i < 5; ++i)
		{
			const auto t0 = std::chrono::steady_clock::now();
			copyBytes(target.data(), volume.mem()->data(), bytes);
			best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
			benchmark::DoNotOptimize(target.data());
		}
		return best;
	}

	struct Fixture
	{
		std::shared_ptr<SharedImageSet> volume;
		std::vector<RegionOfInterest> regions;
		DataItem prediction;

		Fixture()
		{
			auto img = std::make_shared<SharedImage>(ImageDescriptor(PixelType::Float, kVolume, 1));
			float* v = img->mem()->typed<float>()->pointer();
			const size_t n = img->mem()->numberOfElements();
#pragma omp parallel for schedule(static)
			for (int64_t i = 0; i < int64_t(n); ++i)
				v[i] = float(i % 977) * 0.25f;
			volume = std::make_shared<SharedImageSet>(img);
			SplitIntoPatchesOperation split(kPatch, kStep, PaddingMode::Mirror);
			regions = split.computeROIs(volume.get());
			// One engine output stands for all: its values do not change the work.
			auto patch = std::make_shared<SharedImage>(ImageDescriptor(PixelType::Float, kPatch, 1));
			float* p = patch->mem()->typed<float>()->pointer();
			for (size_t i = 0; i < patch->mem()->numberOfElements(); ++i)
				p[i] = float(i % 131);
			prediction.set("prediction", std::make_shared<SharedImageSet>(patch));
		}
	};

	Fixture& fixture()
	{
		static Fixture f;
		return f;
	}

	/// threads: the threads the recombination may use (0: all); the copy always uses all. planned: the regions
	/// are named at the set-up.
	void BM_IncrementalRecombination(benchmark::State& st, RecombineMode mode, int threads, bool planned)
	{
		Fixture& f = fixture();
		const double copy = copySeconds(*f.volume->img());
		const int allThreads = omp_get_max_threads();
		omp_set_num_threads(threads > 0 ? threads : allThreads);
		const double accumulatorBytes = double(f.volume->img()->descriptor().numberOfPixels()) * sizeof(float);
		RecombinePatchesOperation op(mode, ComputingDevice::ForceCPU);
		const auto recombine = [&]
		{
			op.setupRecombinationOutput(f.prediction, f.volume.get(), planned ? f.regions : std::vector<RegionOfInterest>{});
			for (const RegionOfInterest& roi : f.regions)
				op.recombineSinglePatch(f.prediction, roi);
			return op.finalizeRecombinationOutput();
		};
		recombine();
		double seconds = 0.0;
		int64_t extra = 0;
		for (auto _ : st)
		{
			// Buffers an earlier run gave back would be resident already and hide what this one takes.
			PixelMemoryPool::instance().trim();
			const bool peakKnown = resetPeak();
			const int64_t before = statusBytes("VmRSS");
			const auto t0 = std::chrono::steady_clock::now();
			DataItem out = recombine();
			const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
			st.SetIterationTime(elapsed);
			seconds += elapsed;
			const int64_t outputBytes = int64_t(out.get<ImageElement>("prediction")->sis()->img()->mem()->byteSize());
			if (peakKnown)
				extra = std::max(extra, statusBytes("VmHWM") - before - outputBytes);
			benchmark::DoNotOptimize(out);
		}
		omp_set_num_threads(allThreads);
		const double mean = seconds / double(st.iterations());
		st.counters["patches"] = double(f.regions.size());
		st.counters["copy_ms"] = copy * 1e3;
		st.counters["time_per_copy"] = mean / copy;
		const double patchBytes = double(kPatch.prod()) * sizeof(float) * double(f.regions.size());
		const double floorPerCopy = (3.0 * patchBytes + 2.0 * accumulatorBytes) / (2.0 * accumulatorBytes);
		st.counters["floor_per_copy"] = floorPerCopy;
		st.counters["time_per_floor"] = mean / (copy * floorPerCopy);
		st.counters["extra_MB"] = double(extra) / (1024.0 * 1024.0);
		st.counters["extra_per_accumulator"] = double(extra) / accumulatorBytes;
	}
} // namespace

// One thread too: a figure that holds when other work shares the machine.
BENCHMARK_CAPTURE(BM_IncrementalRecombination, Weighted, RecombineMode::Weighted, 0, false)
    ->UseManualTime()
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_IncrementalRecombination, Default, RecombineMode::Default, 0, false)
    ->UseManualTime()
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_IncrementalRecombination, WeightedOneThread, RecombineMode::Weighted, 1, false)
    ->UseManualTime()
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_IncrementalRecombination, WeightedPlanned, RecombineMode::Weighted, 0, true)
    ->UseManualTime()
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_IncrementalRecombination, DefaultPlanned, RecombineMode::Default, 0, true)
    ->UseManualTime()
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
