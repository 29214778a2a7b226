// BakePhotometricInterpretation on a 256^3 unsigned 16-bit volume, ConvertToGray on a series of 100 frames of
// 512 x 512 with three 8-bit channels, and the bias-field correction's kernels (the guarded quotient of a pair of
// 256^3 float volumes, the mean of that quotient and the mean of a set), on one thread and on all. Each is set
// against a copy of the bytes it reads, measured in the same run, times the passes over them it needs: the
// inversion reads the volume for its minimum, for its maximum and to mirror it (3); the others read their input
// once. At the end a table gives each time over its baseline (goal <= 1.5).
//
// On a shared machine run with OMP_WAIT_POLICY=passive: spinning threads of other programs distort the times.

#include "bench/BenchSupport.h"
#include "bench/RatioReporter.h"
#include "host/imagemath/ImageMath.h"
#include "host/imaging/DisplayOptions.h"
#include "host/imaging/SharedImageSet.h"
#include "ml/operations/intensity/BakePhotometricInterpretationOperation.h"
#include "ml/operations/intensity/ConvertToGrayOperation.h"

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
	constexpr int kVolume = 256;
	constexpr int kFrame = 512;
	constexpr int kFrames = 100;

	using Quorvane::Bench::Threads;

	template <typename T> std::shared_ptr<SharedImage> randomImage(PixelType type, int w, int h, int d, int c, double top, unsigned seed)
	{
		auto img = std::make_shared<SharedImage>(ImageDescriptor(type, w, h, d, c));
		std::mt19937 rng(seed);
		std::uniform_real_distribution<double> dist(1.0, top);
		T* p = static_cast<T*>(img->mem()->data());
		const uint64_t n = img->mem()->numberOfElements();
		for (uint64_t i = 0; i < n; ++i)
			p[i] = T(dist(rng));
		return img;
	}

	using Quorvane::Bench::BM_Copy;

	void BM_Bake(benchmark::State& st, int threads)
	{
		Threads scope(threads);
		auto set = std::make_shared<SharedImageSet>(randomImage<uint16_t>(PixelType::UShort, kVolume, kVolume, kVolume, 1, 60000.0, 3));
		BakePhotometricInterpretationOperation op;
		op.setComputingDevice(ComputingDevice::ForceCPU);
		for (auto _ : st)
		{
			// Mirrored in place; the flag the operation clears is set again outside the timing.
			st.PauseTiming();
			set->components().getOrCreate<DisplayOptions2d>().setInvert(true);
			st.ResumeTiming();
			benchmark::DoNotOptimize(op.processImages(set));
		}
	}

	void BM_Gray(benchmark::State& st, int threads)
	{
		Threads scope(threads);
		auto set = std::make_shared<SharedImageSet>();
		for (int f = 0; f < kFrames; ++f)
			set->add(randomImage<uint8_t>(PixelType::UByte, kFrame, kFrame, 1, 3, 255.0, unsigned(f)));
		ConvertToGrayOperation op;
		op.setComputingDevice(ComputingDevice::ForceCPU);
		for (auto _ : st)
			benchmark::DoNotOptimize(op.processImages(set));
	}

	struct Pair
	{
		SharedImageSet a, b, out;
		Pair()
		{
			a.add(randomImage<float>(PixelType::Float, kVolume, kVolume, kVolume, 1, 1000.0, 5));
			auto divisor = randomImage<float>(PixelType::Float, kVolume, kVolume, kVolume, 1, 2.0, 6);
			// Every seventh divisor is zero, as where a field vanishes.
			float* d = static_cast<float*>(divisor->mem()->data());
			const uint64_t n = divisor->mem()->numberOfElements();
			for (uint64_t i = 0; i < n; i += 7)
				d[i] = 0.0f;
			b.add(divisor);
			out.add(std::make_shared<SharedImage>(ImageDescriptor(PixelType::Float, kVolume, kVolume, kVolume, 1)));
		}
	};

	void BM_Kernel(benchmark::State& st, std::function<void(Pair&)> kernel, int threads)
	{
		Threads scope(threads);
		Pair pair;
		for (auto _ : st)
			kernel(pair);
	}

	struct Case
	{
		const char* name;
		std::function<void(benchmark::State&, int)> run;
		const char* baseline;
		double passes;
	};

	const std::vector<Case>& cases()
	{
		using ImageMath::makeArray;
		static const std::vector<Case> c = {
		    {"BakePhotometricInterpretation/uint16 256^3", BM_Bake, "Copy/uint16 256^3", 3},
		    {"ConvertToGray/3 x uint8 512^2 x 100", BM_Gray, "Copy/3 x uint8 512^2 x 100", 1},
		    {"divideIfNotZero/float pair 256^3",
		     [](benchmark::State& st, int threads)
		     {
			     BM_Kernel(
			         st, [](Pair& p) { makeArray(p.out) = divideIfNotZero(makeArray(p.a), makeArray(p.b)); }, threads);
		     },
		     "Copy/float pair 256^3", 1},
		    {"mean of divideIfNotZero/float pair 256^3",
		     [](benchmark::State& st, int threads)
		     {
			     BM_Kernel(
			         st, [](Pair& p) { benchmark::DoNotOptimize(divideIfNotZero(makeArray(p.a), makeArray(p.b)).mean()); }, threads);
		     },
		     "Copy/float pair 256^3", 1},
		    {"set mean/float 256^3",
		     [](benchmark::State& st, int threads)
		     {
			     BM_Kernel(
			         st, [](Pair& p) { benchmark::DoNotOptimize(makeArray(p.a).mean()); }, threads);
		     },
		     "Copy/float 256^3", 1},
		};
		return c;
	}

	std::string label(const std::string& what, int threads)
	{
		return what + (threads == 1 ? "/1 thread" : "/all threads");
	}
} // namespace

int main(int argc, char** argv)
{
	const size_t voxels = size_t(kVolume) * kVolume * kVolume;
	const std::vector<std::pair<std::string, size_t>> copies = {{"Copy/uint16 256^3", voxels * 2},
	                                                            {"Copy/3 x uint8 512^2 x 100", size_t(kFrame) * kFrame * 3 * kFrames},
	                                                            {"Copy/float pair 256^3", voxels * 8},
	                                                            {"Copy/float 256^3", voxels * 4}};
	for (const int threads : {1, 0})
	{
		for (const auto& [name, bytes] : copies)
			benchmark::RegisterBenchmark(label(name, threads).c_str(), BM_Copy, bytes, threads)
			    ->UseRealTime()
			    ->Unit(benchmark::kMillisecond);
		for (const Case& c : cases())
			benchmark::RegisterBenchmark(label(c.name, threads).c_str(), c.run, threads)->UseRealTime()->Unit(benchmark::kMillisecond);
	}

	benchmark::Initialize(&argc, argv);
	Quorvane::Bench::RatioReporter reporter;
	benchmark::RunSpecifiedBenchmarks(&reporter);

	const auto time = [&](const std::string& name) { return reporter.time(name + "/real_time"); };
	std::cout << "\nRatios: time / (passes x copy of the bytes read), goal <= 1.5\n";
	for (const int threads : {1, 0})
		for (const Case& c : cases())
		{
			const double value = time(label(c.name, threads));
			const double copy = time(label(c.baseline, threads));
			if (value > 0.0 && copy > 0.0)
				std::cout << "  " << label(c.name, threads) << "  " << c.passes << " passes  " << value / (c.passes * copy) << "\n";
		}
	benchmark::Shutdown();
	return 0;
}
