// Intensity operations on a 256^3 volume (float and unsigned 8-bit), on one thread and on all, against a
// multi- or single-threaded copy of the same bytes measured in the same run, multiplied by the passes over the
// data that each algorithm needs (a reduction reads the volume once, an assignment reads and writes it once).
// Operations whose result is float read an 8-bit input once and then work on float data, so their baseline is
// a copy of the float bytes. At the end a table gives each operation's time over its baseline (goal <= 1.5).
//
// On a shared machine run with OMP_WAIT_POLICY=passive: spinning threads of other programs distort the times.

#include "bench/BenchSupport.h"
#include "bench/RatioReporter.h"
#include "host/imaging/SharedImageSet.h"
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

#include <benchmark/benchmark.h>
#include <omp.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <iostream>
#include <random>

using namespace Quorvane;
using namespace Quorvane::ML;

namespace
{
	constexpr int kSize = 256;

	std::shared_ptr<SharedImageSet> volume(PixelType type)
	{
		auto img = std::make_shared<SharedImage>(ImageDescriptor(type, kSize, kSize, kSize, 1));
		std::mt19937 rng(5);
		const uint64_t n = img->mem()->numberOfElements();
		if (type == PixelType::Float)
		{
			float* p = static_cast<float*>(img->mem()->data());
			std::uniform_real_distribution<float> dist(0.0f, 100.0f);
			for (uint64_t i = 0; i < n; ++i)
				p[i] = dist(rng);
		}
		else
		{
			auto* p = static_cast<uint8_t*>(img->mem()->data());
			for (uint64_t i = 0; i < n; ++i)
				p[i] = uint8_t(rng() & 0xff);
		}
		return std::make_shared<SharedImageSet>(img);
	}

	using Quorvane::Bench::Threads;

	using Quorvane::Bench::BM_Copy;

	using Make = std::function<std::unique_ptr<Operation>()>;

	void BM_Operation(benchmark::State& st, Make make, PixelType type, int threads)
	{
		Threads scope(threads);
		auto op = make();
		// The volumes have no GPU copy, so every operation takes its CPU path (HighPass refuses ForceCPU).
		op->setComputingDevice(ComputingDevice::GPUIfGlImage);
		op->seedRandomEngine(1);
		const auto original = volume(type);
		for (auto _ : st)
		{
			// A fresh copy per run: operations in place would otherwise work on their own results.
			st.PauseTiming();
			auto set = std::shared_ptr<SharedImageSet>(original->clone());
			st.ResumeTiming();
			benchmark::DoNotOptimize(op->processImages(set));
		}
	}

	struct Case
	{
		const char* name;
		Make make;
		double passes;    ///< passes over the working data
		bool floatResult; ///< the working data are float whatever the input
		/// passes over the working data when the input is 8-bit, where that differs (0: the same)
		double bytePasses = 0;
	};

	const std::vector<Case>& cases()
	{
		static const std::vector<Case> c = {
		    {"Clip", [] { return std::make_unique<ClipOperation>(10.0f, 90.0f); }, 1, false},
		    {"AdjustShiftScale",
		     [] { return std::make_unique<AdjustShiftScaleOperation>(std::vector<double>{-3}, std::vector<double>{0.5}); }, 1, false},
		    {"Invert", [] { return std::make_unique<InvertOperation>(); }, 1, false},
		    {"GammaCorrection", [] { return std::make_unique<GammaCorrectionOperation>(0.8); }, 3, false},
		    {"GammaCorrection/square", [] { return std::make_unique<GammaCorrectionOperation>(2.0); }, 3, false},
		    // The smoothing converts to float (1 pass) and filters along x, y and z in place (3); the
		    // difference reads two volumes and writes one (1.5).
		    {"HighPass", [] { return std::make_unique<HighPassOperation>(1); }, 5.5, true},
		    {"AddRandomNoise/uniform", [] { return std::make_unique<AddRandomNoiseOperation>("uniform", 5.0, 1.0); }, 1, false},
		    {"AddRandomNoise/gaussian", [] { return std::make_unique<AddRandomNoiseOperation>("gaussian", 5.0, 1.0); }, 1, false},
		    {"AddRandomNoise/gamma", [] { return std::make_unique<AddRandomNoiseOperation>("gamma", 2.0, 1.0); }, 1, false},
		    {"NormalizeNormal", [] { return std::make_unique<NormalizeNormalOperation>(); }, 3, true},
		    {"NormalizeNormal/keep_background", [] { return std::make_unique<NormalizeNormalOperation>(true, 0.0f); }, 4, true},
		    {"NormalizeUniform", [] { return std::make_unique<NormalizeUniformOperation>(); }, 3, true},
		    // A median by selection reads the values a few times (four here); MAD takes two medians. Integer input
		    // is counted in one pass instead, then converted and normalised (three).
		    {"NormalizeMAD", [] { return std::make_unique<NormalizeMADOperation>(); }, 9, true, 3},
		    {"NormalizePercentile", [] { return std::make_unique<NormalizePercentileOperation>(0.01f, 0.99f); }, 5, true, 3},
		};
		return c;
	}

	/// What a percentile by sorting costs: the values copied out of the volume and sorted.
	void BM_FullSort(benchmark::State& st, PixelType type)
	{
		const auto set = volume(type);
		const MemImage& mem = *set->mem();
		for (auto _ : st)
		{
			std::vector<float> values(mem.numberOfElements());
			for (size_t i = 0; i < values.size(); ++i)
				values[i] =
				    type == PixelType::Float ? static_cast<const float*>(mem.data())[i] : float(static_cast<const uint8_t*>(mem.data())[i]);
			std::sort(values.begin(), values.end());
			benchmark::DoNotOptimize(values.data());
		}
	}

	std::string label(const std::string& what, PixelType type, int threads)
	{
		return what + (type == PixelType::Float ? "/float" : "/uint8") + (threads == 1 ? "/1 thread" : "/all threads");
	}
} // namespace

int main(int argc, char** argv)
{
	const size_t voxels = size_t(kSize) * kSize * kSize;
	for (const int threads : {1, 0})
	{
		for (const size_t bytes : {voxels, voxels * 4})
			benchmark::RegisterBenchmark(label("Copy", bytes == voxels ? PixelType::UByte : PixelType::Float, threads).c_str(), BM_Copy,
			                             bytes, threads)
			    ->UseRealTime()
			    ->Unit(benchmark::kMillisecond);
		for (const PixelType type : {PixelType::Float, PixelType::UByte})
			for (const Case& c : cases())
				benchmark::RegisterBenchmark(label(c.name, type, threads).c_str(), BM_Operation, c.make, type, threads)
				    ->UseRealTime()
				    ->Unit(benchmark::kMillisecond);
	}

	for (const PixelType type : {PixelType::Float, PixelType::UByte})
		benchmark::RegisterBenchmark(label("FullSort", type, 1).c_str(), BM_FullSort, type)->UseRealTime()->Unit(benchmark::kMillisecond);

	benchmark::Initialize(&argc, argv);
	Quorvane::Bench::RatioReporter reporter;
	benchmark::RunSpecifiedBenchmarks(&reporter);

	const auto time = [&](const std::string& name) { return reporter.time(name + "/real_time"); };
	std::cout << "\nRatios: time / (passes x copy of the working bytes), goal <= 1.5\n";
	for (const int threads : {1, 0})
		for (const PixelType type : {PixelType::Float, PixelType::UByte})
			for (const Case& c : cases())
			{
				const double value = time(label(c.name, type, threads));
				const double copy = time(label("Copy", c.floatResult ? PixelType::Float : type, threads));
				const double passes = type == PixelType::UByte && c.bytePasses > 0 ? c.bytePasses : c.passes;
				if (value > 0.0 && copy > 0.0)
					std::cout << "  " << label(c.name, type, threads) << "  " << passes << " passes  " << value / (passes * copy) << "\n";
			}
	std::cout << "\nNormalizePercentile against a full sort of the volume on one thread (goal: at least 5 times faster)\n";
	for (const PixelType type : {PixelType::Float, PixelType::UByte})
	{
		const double sort = time(label("FullSort", type, 1));
		for (const int threads : {1, 0})
		{
			const double value = time(label("NormalizePercentile", type, threads));
			if (value > 0.0 && sort > 0.0)
				std::cout << "  " << label("NormalizePercentile", type, threads) << "  sort / percentile " << sort / value << "\n";
		}
	}
	benchmark::Shutdown();
	return 0;
}
