// Channel operations on the CPU over a 256³ volume: arg-max over 8 float channels and one-hot encoding into 8
// float channels against a plain copy of the bytes they write (and, for arg-max, of the bytes it must read), and
// the formula "out = (a - 3) * b + 1" of the ImageMath operation against the same expression written with the
// image-math library, and AddDegradedLabelAsChannel (float image, 8-bit labels, 100 points, no dilation) against
// a copy of its output bytes. A table at the end gives the ratios (goals: arg-max, one-hot and the degraded label
// channel within 2× of the copy of their output, the formula within 1.2× of the compiled expression).

#include "bench/RatioReporter.h"
#include "host/imagemath/ImageMath.h"
#include "host/imaging/SharedImageSet.h"
#include "ml/DataItem.h"
#include "ml/operations/channels/ArgMaxOperation.h"
#include "ml/operations/channels/ImageMathOperation.h"
#include "ml/operations/labels/AddDegradedLabelAsChannelOperation.h"
#include "ml/operations/labels/OneHotOperation.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <iostream>

using namespace Quorvane;
using namespace Quorvane::ImageMath;
using namespace Quorvane::ML;

namespace
{
	// Edge of the cubic volumes: 256³ = 16,777,216 voxels. The byte counts of the copy baselines
	// further down are built from it, so they follow when it changes.
	constexpr int kSide = 256;
	constexpr int kChannels = 8;

	// Fills a volume with pseudo-random values that depend only on the seed, so two calls with
	// equal arguments give equal voxels. Integer types get whole numbers from 0 to `maximum`,
	// which must fit the type; floating-point types get those numbers divided by 7, so 1000
	// becomes about 142.86.
	std::shared_ptr<SharedImageSet> volume(PixelType type, int channels, int maximum, unsigned seed)
	{
		auto img = std::make_shared<SharedImage>(ImageDescriptor(type, kSide, kSide, kSide, channels));
		const uint64_t n = img->mem()->numberOfElements();
		dispatchPixelType(type,
		                  [&](auto tag)
		                  {
			                  using T = decltype(tag);
			                  auto* p = static_cast<T*>(img->mem()->data());
			                  uint64_t state = seed;
			                  for (uint64_t i = 0; i < n; ++i)
			                  {
				                  state = state * 6364136223846793005ull + 1442695040888963407ull;
				                  // The low bits of this generator have short periods (the lowest
				                  // one just alternates), so the upper 31 bits are used; they also
				                  // fit an int.
				                  const int v = int((state >> 33) % uint64_t(maximum + 1));
				                  p[i] = std::is_floating_point_v<T> ? static_cast<T>(v / 7.0) : static_cast<T>(v);
			                  }
		                  });
		return std::make_shared<SharedImageSet>(img);
	}

	/// A plain copy of the bytes into a new image, made as the operations make theirs.
	void copyBytes(benchmark::State& st, uint64_t bytes)
	{
		// The bytes become the width of an 8-bit image of 256 x 256 rows: 512 MiB gives a width of
		// 8192. `bytes` must be a multiple of 65,536, as the division would otherwise round down
		// and the image would be smaller than the memset and memcpy below assume.
		const ImageDescriptor d(PixelType::UByte, int(bytes / (uint64_t(kSide) * kSide)), kSide, kSide, 1);
		const auto from = MemImage::create(d);
		std::memset(from->data(), 1, bytes);
		for (auto _ : st)
		{
			// Created inside the loop, so the baseline includes the cost of allocating an output.
			auto to = MemImage::create(d);
			std::memcpy(to->data(), from->data(), bytes);
			benchmark::DoNotOptimize(to->data());
		}
		st.SetBytesProcessed(int64_t(st.iterations()) * int64_t(bytes));
	}

	void BM_ArgMax(benchmark::State& st)
	{
		// The 512 MiB of scores are made once, outside the timed loop.
		auto scores = volume(PixelType::Float, kChannels, 1000, 3);
		ArgMaxOperation op;
		op.setComputingDevice(ComputingDevice::ForceCPU);
		for (auto _ : st)
			benchmark::DoNotOptimize(op.processImages(scores));
	}

	void BM_OneHot(benchmark::State& st)
	{
		// Labels run from 0 to 7, so each has its channel among the 8.
		auto labels = volume(PixelType::UByte, 1, kChannels - 1, 5);
		labels->setModality(Data::LABEL);
		OneHotOperation op(kChannels);
		op.setComputingDevice(ComputingDevice::ForceCPU);
		for (auto _ : st)
			benchmark::DoNotOptimize(op.processImages(labels));
	}

	void BM_FormulaOperation(benchmark::State& st)
	{
		DataItem item;
		// Seeds 7 and 9 and the maximum must stay equal to those in BM_FormulaLibrary, so that
		// both evaluate the formula on the same voxels. For example, a = 10 and b = 2 give (10 -
		// 3) * 2 + 1 = 15.
		item.set("a", volume(PixelType::Float, 1, 1000, 7));
		item.set("b", volume(PixelType::Float, 1, 1000, 9));
		ImageMathOperation op("out = (a - 3) * b + 1", "");
		op.setComputingDevice(ComputingDevice::ForceCPU);
		for (auto _ : st)
			op.process(item);
	}

	void BM_AddDegradedLabel(benchmark::State& st)
	{
		auto image = volume(PixelType::Float, 1, 1000, 11);
		auto labels = volume(PixelType::UByte, 1, 2, 13);
		labels->setModality(Data::LABEL);
		std::vector<Eigen::Vector3d> points;
		uint64_t state = 17;
		for (int i = 0; i < 100; ++i)
		{
			Eigen::Vector3d p;
			for (int a = 0; a < 3; ++a)
			{
				state = state * 6364136223846793005ull + 1442695040888963407ull;
				// Whole-numbered coordinates from -128 to 127: a remainder of 200 gives 72.
				p[a] = double((state >> 33) % uint64_t(kSide)) - kSide / 2.0;
			}
			points.push_back(p);
		}
		DataItem item;
		item.set("image", image);
		item.set("label", labels);
		item.get("label")->tagAsTarget();
		AddDegradedLabelAsChannelOperation op(5.0f, false, points, false, 0.0f);
		op.setComputingDevice(ComputingDevice::ForceCPU);
		for (auto _ : st)
		{
			// The item outlives the iterations, so its image is set back to the one-channel input
			// before each run. This step is part of the measured time.
			item.get("image")->setContent(image);
			op.process(item);
		}
	}

	void BM_FormulaLibrary(benchmark::State& st)
	{
		auto a = volume(PixelType::Float, 1, 1000, 7), b = volume(PixelType::Float, 1, 1000, 9);
		const Array<const SharedImageSet> A(*a, false), B(*b, false);
		for (auto _ : st)
		{
			// The output is allocated within the timed part, as in the copy baselines.
			auto out =
			    std::make_shared<SharedImageSet>(std::make_shared<SharedImage>(ImageDescriptor(PixelType::Float, kSide, kSide, kSide, 1)));
			Array<SharedImageSet>(*out, false) = ((A - 3.0f) * B + 1.0f).forceCPU();
			benchmark::DoNotOptimize(out);
		}
	}
} // namespace

// One byte per voxel, 16 MiB. The name given here plus the "/real_time" that UseRealTime appends
// is the key main looks up; if the two differ, the ratio is silently left out.
BENCHMARK_CAPTURE(copyBytes, ArgMaxOutput, uint64_t(kSide) * kSide * kSide)
    ->Name("CopyArgMaxOutput")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(copyBytes, ArgMaxInput, uint64_t(kSide) * kSide * kSide * kChannels * 4)
    ->Name("CopyArgMaxInput")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_ArgMax)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(copyBytes, OneHotOutput, uint64_t(kSide) * kSide * kSide * kChannels * 4)
    ->Name("CopyOneHotOutput")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_OneHot)->Unit(benchmark::kMillisecond)->UseRealTime();
// Two float channels per voxel, 128 MiB.
BENCHMARK_CAPTURE(copyBytes, DegradedLabelOutput, uint64_t(kSide) * kSide * kSide * 2 * 4)
    ->Name("CopyDegradedLabelOutput")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_AddDegradedLabel)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FormulaLibrary)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FormulaOperation)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv)
{
	benchmark::Initialize(&argc, argv);
	Quorvane::Bench::RatioReporter reporter;
	benchmark::RunSpecifiedBenchmarks(&reporter);
	// Goals are only printed beside the ratios: 30 ms against a copy of 20 ms shows 1.5x, and a
	// ratio above its goal does not change the exit code.
	const auto ratio = [&](const char* what, const char* measured, const char* baseline, double goal)
	{ reporter.printRatio(what, measured, baseline, goal); };
	std::cout << "\nRatios\n";
	ratio("ArgMax 8 float channels / copy of the output bytes", "BM_ArgMax/real_time", "CopyArgMaxOutput/real_time", 2.0);
	// The same arg-max time as above, divided by the copy of an input 32 times as large as the
	// output.
	ratio("ArgMax 8 float channels / copy of the input bytes", "BM_ArgMax/real_time", "CopyArgMaxInput/real_time", 2.0);
	ratio("OneHot to 8 float channels / copy of the output bytes", "BM_OneHot/real_time", "CopyOneHotOutput/real_time", 2.0);
	ratio("AddDegradedLabelAsChannel / copy of the output bytes", "BM_AddDegradedLabel/real_time", "CopyDegradedLabelOutput/real_time",
	      2.0);
	ratio("ImageMath formula / the same expression compiled", "BM_FormulaOperation/real_time", "BM_FormulaLibrary/real_time", 1.2);
	benchmark::Shutdown();
	return 0;
}
