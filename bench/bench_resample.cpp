// Linear resampling of a 256³ float volume to spacing ×1.5 and ×0.5, compared in the same run with a
// multithreaded memcpy of the output bytes and, when built with QUORVANE_BENCH_ITK, with ITK's
// ResampleImageFilter on the same grid (x_itk = our time / ITK's; goal at 4 threads: at most 0.5).
// Run with OMP_NUM_THREADS=4; ITK gets the same number of threads.
#include "host/imaging/SharedImageSet.h"
#include "host/imaging/algorithms/ImageResamplingAlgorithm.h"

#include <benchmark/benchmark.h>
#include <omp.h>

#ifdef QUORVANE_BENCH_ITK
#include "itk/ItkResample.h"
#endif

#include <chrono>
#include <cstring>
#include <memory>
#include <vector>

using namespace Quorvane;

namespace
{
	SharedImageSet& volume()
	{
		static SharedImageSet set = []
		{
			ImageDescriptor d(PixelType::Float, 256, 256, 256);
			auto img = std::make_shared<SharedImage>(d);
			float* p = img->mem()->typed<float>()->pointer();
			const int64_t n = int64_t(d.numberOfElements());
#pragma omp parallel for schedule(static)
			for (int64_t i = 0; i < n; ++i)
				p[i] = float((i * 2654435761u) % 4096); // touch every page with varied values
			return SharedImageSet(img);
		}();
		return set;
	}

	double secondsSince(std::chrono::steady_clock::time_point t0)
	{
		return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
	}

	void parallelCopy(char* dst, const char* src, size_t bytes)
	{
		const int64_t chunk = 1 << 20;
		const int64_t chunks = int64_t((bytes + size_t(chunk) - 1) / size_t(chunk));
#pragma omp parallel for schedule(static)
		for (int64_t c = 0; c < chunks; ++c)
		{
			const size_t off = size_t(c) * size_t(chunk);
			std::memcpy(dst + off, src + off, std::min(size_t(chunk), bytes - off));
		}
	}

	/// Best time of a multithreaded copy of an image's bytes, into a freshly created image (the allocation
	/// and first touch that every resampling output pays too) or into a buffer written before.
	double memcpySeconds(const ImageDescriptor& d, bool fresh)
	{
		const size_t bytes = size_t(d.byteSize());
		std::vector<char> src(bytes, 1);
		auto warm = MemImage::create(d);
		double best = 1e30;
		for (int r = 0; r < 3; ++r)
		{
			const auto t0 = std::chrono::steady_clock::now();
			std::unique_ptr<MemImage> dst = fresh ? MemImage::create(d, MemImage::Fill::Uninitialized) : nullptr;
			char* out = static_cast<char*>(fresh ? dst->data() : warm->data());
			parallelCopy(out, src.data(), bytes);
			best = std::min(best, secondsSince(t0));
			benchmark::DoNotOptimize(out);
		}
		return best;
	}

#ifdef QUORVANE_BENCH_ITK
	/// Best time of ITK's linear ResampleImageFilter onto the same grid, on as many threads.
	double itkSeconds(const ImageDescriptor& out)
	{
		const ImageDescriptor& in = volume().get(0)->descriptor();
		const int inDims[3] = {in.width, in.height, in.slices}, outDims[3] = {out.width, out.height, out.slices};
		return QuorvaneBench::itkResampleSeconds(static_cast<const float*>(volume().get(0)->mem()->data()), inDims, in.spacing.data(),
		                                         outDims, out.spacing.data(), omp_get_max_threads(), 2);
	}
#endif

	void BM_ResampleLinear(benchmark::State& state)
	{
		const double factor = double(state.range(0)) / 100.0;
		SharedImageSet& in = volume();
		ImageResamplingAlgorithm a(&in);
		a.p_interpolationMode = InterpolationMode::Linear;
		a.setTargetSpacing(Eigen::Vector3d::Constant(factor));

		double seconds = 0.0;
		ImageDescriptor outDesc;
		for (auto _ : state)
		{
			const auto t0 = std::chrono::steady_clock::now();
			a.compute();
			auto out = a.takeOutput();
			seconds += secondsSince(t0);
			state.PauseTiming();
			if (auto* set = dynamic_cast<SharedImageSet*>(out.get(0)))
				outDesc = set->get(0)->descriptor();
			out.clear();
			state.ResumeTiming();
		}
		const double perRun = seconds / double(state.iterations());
		state.counters["out_MB"] = double(outDesc.byteSize()) / 1e6;
		state.counters["GB/s_out"] = double(outDesc.byteSize()) / perRun / 1e9;
		// Time relative to copying the output bytes into a new image, and into memory already touched.
		state.counters["x_memcpy"] = perRun / memcpySeconds(outDesc, true);
		state.counters["x_memcpy_warm"] = perRun / memcpySeconds(outDesc, false);
#ifdef QUORVANE_BENCH_ITK
		state.counters["x_itk"] = perRun / itkSeconds(outDesc);
#endif
	}
} // namespace

// Target spacing in hundredths of the input spacing: ×1.5 shrinks the volume, ×0.5 enlarges it eightfold.
BENCHMARK(BM_ResampleLinear)->Arg(150)->Arg(50)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
