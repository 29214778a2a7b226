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

	/// Copies of the patches' bytes out of the volume, one chunk per task on the OpenMP threads, into fresh
	/// patch images (allocated as patches are) or into images written before.
	class CopyBaseline
	{
	public:
		CopyBaseline(const SharedImageSet& volume, const ImageDescriptor& patch, int patches)
		    : m_source(static_cast<const uint8_t*>(volume.mem()->data()))
		    , m_patch(patch)
		    , m_chunks(std::max<uint64_t>(1, volume.img()->descriptor().byteSize() / patch.byteSize()))
		{
			for (int i = 0; i < patches; ++i)
			{
				m_warm.push_back(MemImage::create(patch));
				std::memset(m_warm.back()->data(), 1, patch.byteSize());
			}
		}

		/// Seconds of one copy of every patch.
		double run(bool fresh)
		{
			const int patches = int(m_warm.size());
			const uint64_t bytes = m_patch.byteSize();
			std::vector<std::unique_ptr<MemImage>> out(static_cast<size_t>(patches));
			const auto t0 = std::chrono::steady_clock::now();
#pragma omp parallel for schedule(dynamic)
			for (int i = 0; i < patches; ++i)
			{
				MemImage* target = m_warm[size_t(i)].get();
				if (fresh)
				{
					out[size_t(i)] = MemImage::create(m_patch, MemImage::Fill::Uninitialized);
					target = out[size_t(i)].get();
				}
				std::memcpy(target->data(), m_source + (uint64_t(i) % m_chunks) * bytes, bytes);
			}
			const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
			benchmark::DoNotOptimize(out.data());
			return seconds;
		}

	private:
		const uint8_t* m_source;
		ImageDescriptor m_patch;
		uint64_t m_chunks;
		std::vector<std::unique_ptr<MemImage>> m_warm;
	};

	/// Times the runs and, right after each, the copies of the same bytes, so that both see the same load
	/// of a shared machine; the ratios are of the summed times.
	template <typename Run>
	void timeAgainstCopy(benchmark::State& state, const SharedImageSet& volume, const ImageDescriptor& patch, Run&& run)
	{
		// Runs first, one before and one after the baseline takes its warm buffers: new memory that the
		// process has not touched before costs far more to fault in (huge pages to gather, and in a virtual
		// machine the host's pages), and the runs and copies below should all find memory just freed.
		const int patches = run()->size();
		CopyBaseline copy(volume, patch, patches);
		run();
		double seconds = 0.0, fresh = 0.0, warm = 0.0;
		for (auto _ : state)
		{
			const auto t0 = std::chrono::steady_clock::now();
			std::shared_ptr<SharedImageSet> out = run();
			seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
			state.PauseTiming();
			out.reset();
			fresh += copy.run(true);
			warm += copy.run(false);
			state.ResumeTiming();
		}
		state.counters["patches"] = patches;
		state.counters["GB/s_out"] = double(patch.byteSize()) * patches / (seconds / double(state.iterations())) / 1e9;
		state.counters["x_copy"] = seconds / fresh;
		state.counters["x_copy_warm"] = seconds / warm;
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
