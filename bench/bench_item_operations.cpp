// Item and channel operations against a copy of the bytes they write: MakeFloat of a 16-bit 256^3 volume, and
// neighbouring-frame concatenation with radius 2 of 256 frames of 256^2 pixels in every mode. The copy makes
// new images of the output's size, as the operations do, and fills them with multi-threaded memcpy.
// Every iteration times the operation and then the copy, so both meet the same load on a shared machine; the
// ratio is that of the best times, printed with the ratio of the processor time both take on all threads.
// Freeing the results is not timed.

#include "host/imaging/SharedImageSet.h"
#include "ml/operations/channels/ConcatenateNeighboringFramesToChannelsOperation.h"
#include "ml/operations/intensity/MakeFloatOperation.h"

#include <benchmark/benchmark.h>
#include <omp.h>

#include <chrono>
#include <cstring>
#include <ctime>
#include <iostream>
#include <limits>
#include <map>
#include <random>
#include <vector>

using namespace Quorvane;
using namespace Quorvane::ML;

namespace
{
	using Clock = std::chrono::steady_clock;

	struct Ratio
	{
		double operation;
		double copy;
		double operationCpu; ///< processor time of all threads, which the load of other processes barely changes
		double copyCpu;
	};
	std::map<std::string, Ratio>& ratios()
	{
		static std::map<std::string, Ratio> r;
		return r;
	}

	template <typename T> std::shared_ptr<SharedImageSet> makeFrames(int frames, int w, int h, int d)
	{
		auto set = std::make_shared<SharedImageSet>();
		std::mt19937 rng(3);
		std::uniform_int_distribution<int> dist(0, 4000);
		for (int i = 0; i < frames; ++i)
		{
			auto img = std::make_shared<SharedImage>(ImageDescriptor(PixelTypeOf<T>::value, w, h, d, 1));
			T* p = static_cast<T*>(img->mem()->data());
			for (uint64_t k = 0; k < img->mem()->numberOfElements(); ++k)
				p[k] = static_cast<T>(dist(rng));
			set->add(img);
		}
		return set;
	}

	/// New images holding a copy of the output's bytes: one large image split among the threads, or many frames
	/// side by side.
	std::vector<std::unique_ptr<MemImage>> copyOutput(const SharedImageSet& output, const MemImage& source)
	{
		const int n = output.size();
		const ImageDescriptor d = output.get(0)->descriptor();
		std::vector<std::unique_ptr<MemImage>> images(static_cast<size_t>(n));
		if (n == 1)
		{
			images[0] = MemImage::create(d, MemImage::Fill::Uninitialized);
			const size_t bytes = d.byteSize();
#pragma omp parallel
			{
				const size_t t = size_t(omp_get_thread_num()), nt = size_t(omp_get_num_threads());
				const size_t b = bytes * t / nt, e = bytes * (t + 1) / nt;
				std::memcpy(static_cast<char*>(images[0]->data()) + b, static_cast<const char*>(source.data()) + b, e - b);
			}
			return images;
		}
#pragma omp parallel for schedule(static)
		for (int i = 0; i < n; ++i)
		{
			images[size_t(i)] = MemImage::create(d, MemImage::Fill::Uninitialized);
			std::memcpy(images[size_t(i)]->data(), source.data(), d.byteSize());
		}
		return images;
	}

	void againstCopy(benchmark::State& st, const std::string& name, Operation& op, const std::shared_ptr<SharedImageSet>& input)
	{
		// The copy's source: bytes of one output frame, written once so that reading them costs no page faults.
		const auto probe = op.processImages(input);
		auto source = MemImage::create(probe->get(0)->descriptor());
		std::memset(source->data(), 1, source->byteSize());

		const double max = std::numeric_limits<double>::max();
		Ratio best{max, max, max, max};
		for (auto _ : st)
		{
			const auto t0 = Clock::now();
			const std::clock_t c0 = std::clock();
			auto out = op.processImages(input);
			const auto t1 = Clock::now();
			const std::clock_t c1 = std::clock();
			auto copied = copyOutput(*out, *source);
			const auto t2 = Clock::now();
			const std::clock_t c2 = std::clock();
			const double operation = std::chrono::duration<double>(t1 - t0).count();
			st.SetIterationTime(operation);
			best.operation = std::min(best.operation, operation);
			best.copy = std::min(best.copy, std::chrono::duration<double>(t2 - t1).count());
			best.operationCpu = std::min(best.operationCpu, double(c1 - c0) / CLOCKS_PER_SEC);
			best.copyCpu = std::min(best.copyCpu, double(c2 - c1) / CLOCKS_PER_SEC);
			benchmark::DoNotOptimize(copied.data());
		}
		st.counters["copy_ms"] = best.copy * 1e3;
		st.counters["ratio"] = best.operation / best.copy;
		st.counters["cpu_ratio"] = best.operationCpu / best.copyCpu;
		ratios()[name] = best;
	}

	void BM_MakeFloat(benchmark::State& st)
	{
		auto input = makeFrames<uint16_t>(1, 256, 256, 256);
		MakeFloatOperation op;
		op.setComputingDevice(ComputingDevice::ForceCPU);
		againstCopy(st, "MakeFloat uint16 256^3", op, input);
	}

	void BM_Concatenate(benchmark::State& st, const char* mode)
	{
		auto input = makeFrames<float>(256, 256, 256, 1);
		ConcatenateNeighboringFramesToChannelsOperation op(2, mode, true);
		op.setComputingDevice(ComputingDevice::ForceCPU);
		againstCopy(st, std::string("Concatenate radius 2 ") + mode, op, input);
	}
} // namespace

int main(int argc, char** argv)
{
	benchmark::RegisterBenchmark("MakeFloat/uint16/256^3", BM_MakeFloat)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);
	for (const char* mode : {"none", "average", "maximum"})
		benchmark::RegisterBenchmark((std::string("Concatenate/radius2/256x256^2/") + mode).c_str(), BM_Concatenate, mode)
		    ->UseManualTime()
		    ->Unit(benchmark::kMillisecond)
		    ->MinTime(2.0);

	benchmark::Initialize(&argc, argv);
	benchmark::RunSpecifiedBenchmarks();
	std::cout << "\nBest operation time / best time of a copy of its output bytes into new images\n";
	for (const auto& [name, r] : ratios())
	{
		const bool makeFloat = name.rfind("MakeFloat", 0) == 0;
		std::cout << "  " << name << ": " << r.operation * 1e3 << " ms / " << r.copy * 1e3 << " ms = " << r.operation / r.copy
		          << "  (goal <= " << (makeFloat ? "1.5" : "2") << "); processor time " << r.operationCpu * 1e3 << " ms / "
		          << r.copyCpu * 1e3 << " ms = " << r.operationCpu / r.copyCpu << "\n";
	}
	benchmark::Shutdown();
	return 0;
}
