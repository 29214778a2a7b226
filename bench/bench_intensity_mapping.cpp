// LinearIntensityMapping on a 256^3 float and a 256^3 unsigned 8-bit volume, in place, against a copy of the
// same bytes measured in the same run (goal <= 1.5).
//
// On a shared machine run with OMP_WAIT_POLICY=passive: spinning threads of other programs distort the times.

#include "bench/BenchSupport.h"
#include "bench/RatioReporter.h"
#include "host/imaging/SharedImageSet.h"
#include "ml/operations/intensity/LinearIntensityMappingOperation.h"

#include <benchmark/benchmark.h>
#include <omp.h>

#include <cstring>
#include <iostream>
#include <random>

using namespace Quorvane;
using namespace Quorvane::ML;

namespace
{
	constexpr int kVolume = 256;

	// T has to be the C++ type of the given pixel type, because the buffer is sized from one and
	// written through the other. The conversion truncates, so a draw of 254.9 is stored as 254 in
	// an 8-bit volume, and top must stay within the range of T.
	template <typename T> std::shared_ptr<SharedImage> randomVolume(PixelType type, double top)
	{
		auto img = std::make_shared<SharedImage>(ImageDescriptor(type, kVolume, kVolume, kVolume, 1));
		std::mt19937 rng(7);
		std::uniform_real_distribution<double> dist(0.0, top);
		T* p = static_cast<T*>(img->mem()->data());
		for (uint64_t i = 0; i < img->mem()->numberOfElements(); ++i)
			p[i] = T(dist(rng));
		return img;
	}

	void BM_Copy(benchmark::State& st, size_t bytes)
	{
		std::vector<char> src(bytes, 1), dst(bytes, 0);
		for (auto _ : st)
		{
			Quorvane::Bench::copyBytes(dst.data(), src.data(), bytes);
			// Makes the compiler treat the copied bytes as observed, so it cannot drop repeated
			// copies into a buffer that nobody reads.
			benchmark::ClobberMemory();
		}
	}

	// The set wraps the caller's volume without cloning it, so every pass, and every repeated call
	// by the library, works on the same voxels.
	void BM_Mapping(benchmark::State& st, std::shared_ptr<SharedImage> volume)
	{
		auto set = std::make_shared<SharedImageSet>(volume);
		// Factor 1 and bias 0 keep the values where they were, pass after pass.
		LinearIntensityMappingOperation op(1.0, 0.0);
		op.setComputingDevice(ComputingDevice::ForceCPU);
		for (auto _ : st)
			benchmark::DoNotOptimize(op.processImages(set));
	}
} // namespace

int main(int argc, char** argv)
{
	const size_t voxels = size_t(kVolume) * kVolume * kVolume;
	benchmark::RegisterBenchmark("Copy/float 256^3", BM_Copy, voxels * 4)->UseRealTime()->Unit(benchmark::kMillisecond);
	benchmark::RegisterBenchmark("Copy/uint8 256^3", BM_Copy, voxels)->UseRealTime()->Unit(benchmark::kMillisecond);
	// The volume is built here, during registration, and not inside the timed function. The
	// registered arguments keep it alive between calls.
	benchmark::RegisterBenchmark("LinearIntensityMapping/float 256^3", BM_Mapping, randomVolume<float>(PixelType::Float, 1000.0))
	    ->UseRealTime()
	    ->Unit(benchmark::kMillisecond);
	benchmark::RegisterBenchmark("LinearIntensityMapping/uint8 256^3", BM_Mapping, randomVolume<uint8_t>(PixelType::UByte, 255.0))
	    ->UseRealTime()
	    ->Unit(benchmark::kMillisecond);

	benchmark::Initialize(&argc, argv);
	Quorvane::Bench::RatioReporter reporter;
	benchmark::RunSpecifiedBenchmarks(&reporter);

	const auto time = [&](const std::string& name) { return reporter.time(name + "/real_time"); };
	std::cout << "\nRatios: time / copy of the same bytes, goal <= 1.5\n";
	for (const char* type : {"float", "uint8"})
	{
		// These strings have to rebuild the registered names exactly: "float" becomes "Copy/float
		// 256^3", and the lambda adds the "/real_time" that UseRealTime appends.
		const std::string what = std::string(type) + " 256^3";
		std::cout << "  LinearIntensityMapping/" << what << ": " << time("LinearIntensityMapping/" + what) / time("Copy/" + what) << "\n";
	}
	return 0;
}
