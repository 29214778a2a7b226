// Label and keypoint throughput on 256³ volumes: keeping the largest connected component of a label map with
// many components, and extracting keypoints from a blob image with 20 blobs, each against one pass over the
// same bytes (a copy into a new image, made as the operations make theirs).

#include "bench/RatioReporter.h"
#include "host/imaging/SharedImageSet.h"
#include "ml/algorithms/KeypointExtractionAlgorithm.h"
#include "ml/operations/labels/KeepLargestComponentOperation.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <iostream>
#include <memory>
#include <vector>

using namespace Quorvane;
using namespace Quorvane::ML;

namespace
{
	constexpr int kSize = 256;

	/// A label map whose voxels are set with probability 0.2 (scattered components of every size) plus one
	/// ball of radius 40: the largest component.
	std::shared_ptr<SharedImageSet> manyComponents()
	{
		// Built on first use and then shared by the operation and its copy baseline, so both read
		// the same bytes and the slow setup happens once, outside the timed loops.
		static std::shared_ptr<SharedImageSet> set = []
		{
			auto img = std::make_shared<SharedImage>(ImageDescriptor(PixelType::UByte, kSize, kSize, kSize, 1));
			auto* px = static_cast<uint8_t*>(img->mem()->data());
			uint64_t i = 0;
			for (int z = 0; z < kSize; ++z)
				for (int y = 0; y < kSize; ++y)
					for (int x = 0; x < kSize; ++x, ++i)
					{
						// The voxel's index is hashed instead of drawing from a generator, so the
						// pattern is identical in every run. Adding 1 keeps the first voxel from
						// hashing to 0. The test below takes the upper bits modulo 100 and sets
						// the voxel for 20 of the 100 remainders.
						const uint64_t h = (i + 1) * 0x9E3779B97F4A7C15ull;
						// The comparison is strict: along the x axis through the centre, 167 is
						// inside (39 * 39 = 1521) and 168 is outside (1600). The ball therefore
						// stays well clear of the volume's border.
						const bool ball = (x - 128) * (x - 128) + (y - 128) * (y - 128) + (z - 128) * (z - 128) < 40 * 40;
						px[i] = ball || (h >> 40) % 100 < 20 ? 1 : 0;
					}
			auto s = std::make_shared<SharedImageSet>(img);
			s->setModality(Data::LABEL);
			return s;
		}();
		return set;
	}

	/// A float blob image with 20 Gaussian blobs (sigma 4 voxels) at fixed places.
	std::shared_ptr<SharedImageSet> twentyBlobs()
	{
		static std::shared_ptr<SharedImageSet> set = []
		{
			auto img = std::make_shared<SharedImage>(ImageDescriptor(PixelType::Float, kSize, kSize, kSize, 1));
			auto* px = static_cast<float*>(img->mem()->data());
			for (int b = 0; b < 20; ++b)
			{
				// The remainders run from 0 to 195, so each centre coordinate lies between 30 and
				// 225, and the window of 16 voxels to either side between 14 and 241. That is why
				// the loops below need no bounds checks. Blob 4, for example, sits at (46, 222,
				// 146).
				const Eigen::Vector3d c(30 + (b * 53) % 196, 30 + (b * 97) % 196, 30 + (b * 29) % 196);
				for (int z = int(c.z()) - 16; z <= int(c.z()) + 16; ++z)
					for (int y = int(c.y()) - 16; y <= int(c.y()) + 16; ++y)
						for (int x = int(c.x()) - 16; x <= int(c.x()) + 16; ++x)
						{
							const double d2 = (Eigen::Vector3d(x, y, z) - c).squaredNorm();
							float& v = px[img->descriptor().index(x, y, z)];
							// The divisor 32 is twice the squared sigma, 2 * 4 * 4. At 16 voxels
							// along an axis the value has fallen to exp(-8), about 0.0003, so
							// cutting the window there loses little. Taking the maximum instead of
							// the sum keeps overlapping blobs from raising each other above 1.
							v = std::max(v, float(std::exp(-d2 / 32.0)));
						}
			}
			return std::make_shared<SharedImageSet>(img);
		}();
		return set;
	}

	// Allocating and releasing the output is part of each timed pass. The copy itself is one
	// memcpy on the calling thread, so the ratios compare against a single-threaded pass.
	void copyPass(benchmark::State& state, const SharedImageSet& set)
	{
		const uint64_t bytes = set.get(0)->descriptor().byteSize();
		for (auto _ : state)
		{
			// Uninitialised, so that the baseline is the one pass of the copy and not a clearing pass before it.
			auto out = MemImage::create(set.get(0)->descriptor(), MemImage::Fill::Uninitialized);
			std::memcpy(out->data(), set.mem(0)->data(), bytes);
			benchmark::DoNotOptimize(out->data());
		}
		state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes));
	}

	void BM_KeepLargestComponent(benchmark::State& state)
	{
		// This is the shared map, not a private copy. The timing relies on the operation leaving
		// its input unchanged; otherwise later passes would meet a map already reduced to its
		// largest component.
		const auto set = manyComponents();
		KeepLargestComponentOperation op;
		op.setComputingDevice(ComputingDevice::ForceCPU);
		for (auto _ : state)
			benchmark::DoNotOptimize(op.processImages(set).get());
		state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(set->get(0)->descriptor().byteSize()));
	}
	BENCHMARK(BM_KeepLargestComponent)->Unit(benchmark::kMillisecond)->UseRealTime();

	void BM_LabelMapCopyBaseline(benchmark::State& state)
	{
		copyPass(state, *manyComponents());
	}
	BENCHMARK(BM_LabelMapCopyBaseline)->Unit(benchmark::kMillisecond)->UseRealTime();

	// Common body of the three extraction benchmarks, which differ only in the mode set before the
	// loop.
	void extract(benchmark::State& state, KeypointExtractionAlgorithm::ExtractionMode mode)
	{
		const auto set = twentyBlobs();
		KeypointExtractionAlgorithm extractor;
		extractor.p_keypointExtractionMode = mode;
		size_t found = 0;
		for (auto _ : state)
		{
			const auto lists = extractor.extractKeypoints(*set->get(0));
			// A null result counts as no keypoints. Otherwise the first list is counted, and the
			// counter below reports the figure of the last pass, so a fast run that found nothing
			// can be told apart.
			found = lists ? (*lists)[0].size() : 0;
			benchmark::DoNotOptimize(found);
		}
		state.counters["keypoints"] = double(found);
		state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(set->get(0)->descriptor().byteSize()));
	}

	void BM_KeypointExtractionLocalMax(benchmark::State& state)
	{
		extract(state, KeypointExtractionAlgorithm::ExtractionMode::LocalMax);
	}
	BENCHMARK(BM_KeypointExtractionLocalMax)->Unit(benchmark::kMillisecond)->UseRealTime();

	void BM_KeypointExtractionMax(benchmark::State& state)
	{
		extract(state, KeypointExtractionAlgorithm::ExtractionMode::Max);
	}
	BENCHMARK(BM_KeypointExtractionMax)->Unit(benchmark::kMillisecond)->UseRealTime();

	void BM_KeypointExtractionMean(benchmark::State& state)
	{
		extract(state, KeypointExtractionAlgorithm::ExtractionMode::Mean);
	}
	BENCHMARK(BM_KeypointExtractionMean)->Unit(benchmark::kMillisecond)->UseRealTime();

	// The blob image needs its own baseline: as float it holds 64 MiB, four times the bytes of the
	// 8-bit label map.
	void BM_BlobImageCopyBaseline(benchmark::State& state)
	{
		copyPass(state, *twentyBlobs());
	}
	BENCHMARK(BM_BlobImageCopyBaseline)->Unit(benchmark::kMillisecond)->UseRealTime();
} // namespace

int main(int argc, char** argv)
{
	// The BENCHMARK macros above have already registered everything during static initialisation,
	// so only the command line is left to handle before the run.
	benchmark::Initialize(&argc, argv);
	Quorvane::Bench::RatioReporter reporter;
	benchmark::RunSpecifiedBenchmarks(&reporter);
	const auto time = [&](const std::string& name) { return reporter.time(name); };
	std::cout << "\nRatios to one pass over the same bytes\n";
	// Both times must be positive, which keeps a missing measurement from ending up as a divisor.
	if (time("BM_LabelMapCopyBaseline/real_time") > 0 && time("BM_KeepLargestComponent/real_time") > 0)
		std::cout << "  KeepLargestComponent: " << time("BM_KeepLargestComponent/real_time") / time("BM_LabelMapCopyBaseline/real_time")
		          << " (goal <= 10)\n";
	for (const char* mode : {"LocalMax", "Max", "Mean"})
	{
		// The mode strings complete the benchmark function names, as in
		// "BM_KeypointExtractionLocalMax/real_time", so renaming one of those functions means
		// changing this list too.
		const std::string name = std::string("BM_KeypointExtraction") + mode + "/real_time";
		if (time("BM_BlobImageCopyBaseline/real_time") > 0 && time(name.c_str()) > 0)
			std::cout << "  KeypointExtraction " << mode << ": " << time(name.c_str()) / time("BM_BlobImageCopyBaseline/real_time") << "\n";
	}
	benchmark::Shutdown();
	return 0;
}
