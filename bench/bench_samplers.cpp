// Patch extraction throughput: splitting a volume into its patch grid and drawing oriented patches,
// each against a plain copy of the bytes it produces.

#include "host/imaging/SharedImageSet.h"
#include "ml/samplers/OrientedROISampler.h"
#include "ml/samplers/SplitROISampler.h"

#include <benchmark/benchmark.h>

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
		for (uint64_t i = 0; i < img->descriptor().byteSize(); ++i)
			bytes[i] = uint8_t(i * 2654435761u >> 24);
		return std::make_shared<SharedImageSet>(img);
	}

	/// A plain copy of the same bytes: one patch-sized chunk after the other out of the source volume into
	/// fresh buffers, as the samplers write their patches.
	void copyBaseline(benchmark::State& state, const SharedImageSet& volume, uint64_t patchBytes, int patches)
	{
		const auto* source = static_cast<const uint8_t*>(volume.mem()->data());
		const uint64_t chunks = volume.img()->descriptor().byteSize() / patchBytes;
		for (auto _ : state)
		{
			std::vector<std::unique_ptr<uint8_t[]>> out;
			for (int i = 0; i < patches; ++i)
			{
				out.emplace_back(new uint8_t[patchBytes]);
				std::memcpy(out.back().get(), source + (uint64_t(i) % chunks) * patchBytes, patchBytes);
			}
			benchmark::DoNotOptimize(out.back().get());
		}
		state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(patchBytes) * patches);
	}

	// 512 × 512 × 256 signed 16-bit volume into 96³ patches with step 0.5: 10 × 10 × 5 patches.
	constexpr int kSplitPatches = 500;
	constexpr uint64_t kSplitPatchBytes = uint64_t(96) * 96 * 96 * 2;

	void BM_SplitIntoPatches(benchmark::State& state)
	{
		const auto volume = makeVolume(PixelType::Short, 512, 512, 256);
		SplitROISampler sampler(Eigen::Vector3i(96, 96, 96), 0.5, true, true);
		sampler.setComputingDevice(ComputingDevice::ForceCPU);
		int patches = 0;
		for (auto _ : state)
		{
			auto out = sampler.processImages(volume);
			patches = out->size();
			benchmark::DoNotOptimize(out.get());
		}
		state.counters["patches"] = patches;
		state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kSplitPatchBytes) * patches);
	}
	BENCHMARK(BM_SplitIntoPatches)->Unit(benchmark::kMillisecond)->UseRealTime();

	void BM_SplitIntoPatchesCopyBaseline(benchmark::State& state)
	{
		copyBaseline(state, *makeVolume(PixelType::Short, 512, 512, 256), kSplitPatchBytes, kSplitPatches);
	}
	BENCHMARK(BM_SplitIntoPatchesCopyBaseline)->Unit(benchmark::kMillisecond)->UseRealTime();

	// 64 oriented float patches of 64³ from a 256³ volume, rotated, scaled and sheared.
	constexpr int kOrientedPatches = 64;
	constexpr uint64_t kOrientedPatchBytes = uint64_t(64) * 64 * 64 * 4;

	void BM_OrientedPatches(benchmark::State& state)
	{
		const auto volume = makeVolume(PixelType::Float, 256, 256, 256);
		OrientedROISampler sampler(Eigen::Vector3i(64, 64, 64), Eigen::Vector3d::Ones(), kOrientedPatches, Eigen::Vector3d(20, 20, 20),
		                           Eigen::Vector3d(0.5, 0.5, 0.5), Eigen::Vector3d(0.05, 0.05, 0.05), Eigen::Vector3d(0.1, 0.1, 0.1));
		sampler.setComputingDevice(ComputingDevice::ForceCPU);
		sampler.seedRandomEngine(1);
		for (auto _ : state)
		{
			sampler.computeROI(volume.get());
			auto out = sampler.extractROI(volume.get(), std::nullopt);
			benchmark::DoNotOptimize(out.get());
		}
		state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kOrientedPatchBytes) * kOrientedPatches);
	}
	BENCHMARK(BM_OrientedPatches)->Unit(benchmark::kMillisecond)->UseRealTime();

	void BM_OrientedPatchesCopyBaseline(benchmark::State& state)
	{
		copyBaseline(state, *makeVolume(PixelType::Float, 256, 256, 256), kOrientedPatchBytes, kOrientedPatches);
	}
	BENCHMARK(BM_OrientedPatchesCopyBaseline)->Unit(benchmark::kMillisecond)->UseRealTime();
} // namespace

BENCHMARK_MAIN();
