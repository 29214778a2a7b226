// Image-math kernels against a hand-written typed loop (OpenMP threads, SIMD) and a multi-threaded memcpy of
// the target's bytes.
// At the end a table gives, per kernel, time / hand-written loop and time / copy.

#include "host/imagemath/ImageMath.h"

#include "bench/RatioReporter.h"

#include <benchmark/benchmark.h>
#include <omp.h>

#include <algorithm>
#include <cstring>
#include <iostream>
#include <map>
#include <random>

using namespace Quorvane;
using namespace Quorvane::ImageMath;

namespace
{
	// The library and the hand-written kernels share both constants, so they compute the same
	// thing: an input of 250 becomes (250 - 17.5) / 3.25, about 71.54.
	constexpr double kMean = 17.5;
	constexpr double kDeviation = 3.25;

	// Benchmarks receive this by value. The name points to a string literal, so copies stay valid,
	// and it ends up in the benchmark names by which main pairs the results.
	struct Shape
	{
		int w, h, d;
		const char* name;
	};
	// Both shapes hold 2^24 = 16,777,216 pixels, so their times can be compared directly; only the
	// layout differs.
	const Shape kVolume{256, 256, 256, "256^3"};
	const Shape kImage{4096, 4096, 1, "4096^2"};

	template <typename T> std::shared_ptr<SharedImage> makeInput(const Shape& s)
	{
		auto img = std::make_shared<SharedImage>(ImageDescriptor(PixelTypeOf<T>::value, s.w, s.h, s.d, 1));
		T* p = img->mem()->template typed<T>()->pointer();
		const size_t n = img->mem()->numberOfElements();
		std::mt19937 rng(7);
		// Whole numbers from 0 to 250 are exact in uint8, int16 and float, so with the fixed seed
		// each pixel type gets the same values.
		std::uniform_int_distribution<int> dist(0, 250);
		for (size_t i = 0; i < n; ++i)
			p[i] = static_cast<T>(dist(rng));
		return img;
	}

	// Memory is mapped on first touch; writing it once keeps page faults out of the timings.
	std::shared_ptr<SharedImage> makeOutput(const Shape& s)
	{
		auto img = std::make_shared<SharedImage>(ImageDescriptor(PixelType::Float, s.w, s.h, s.d, 1));
		std::memset(img->mem()->data(), 1, img->mem()->byteSize());
		return img;
	}

	// Splits n elements into contiguous ranges, one per thread, like the copy below.
	template <typename F> void parallelRanges(size_t n, F&& f)
	{
#pragma omp parallel
		{
			const size_t t = size_t(omp_get_thread_num()), nt = size_t(omp_get_num_threads());
			// With n = 10 and 4 threads the ranges are 0-2, 2-5, 5-7 and 7-10, end excluded. Sizes
			// differ by at most one, and a range is empty when there are more threads than
			// elements. f runs concurrently, so it may write only what belongs to its own range.
			f(n * t / nt, n * (t + 1) / nt);
		}
	}

	// The split is by bytes, so a cut may fall inside an element. The two buffers must not
	// overlap, as memcpy requires.
	void copyBytes(void* dst, const void* src, size_t bytes)
	{
		parallelRanges(bytes,
		               [&](size_t b, size_t e) { std::memcpy(static_cast<char*>(dst) + b, static_cast<const char*>(src) + b, e - b); });
	}

	void BM_Copy(benchmark::State& st, Shape s)
	{
		auto out = makeOutput(s);
		// The source comes from makeOutput too: its contents do not matter, but its pages must
		// have been written before the loop reads them.
		auto src = makeOutput(s);
		for (auto _ : st)
			copyBytes(out->mem()->data(), src->mem()->data(), out->mem()->byteSize());
		st.SetBytesProcessed(int64_t(st.iterations()) * int64_t(out->mem()->byteSize()));
	}

	template <typename T> void BM_NormaliseLibrary(benchmark::State& st, Shape s)
	{
		auto in = makeInput<T>(s);
		auto out = makeOutput(s);
		// The views are made once, outside the loop, so only the evaluation is timed. The images
		// are declared first and therefore outlive them.
		Array<const SharedImage> a(*in);
		Array<SharedImage> o(*out);
		for (auto _ : st)
			o = (a - kMean) / kDeviation;
		st.SetItemsProcessed(int64_t(st.iterations()) * int64_t(in->mem()->numberOfElements()));
	}

	template <typename T> void BM_NormaliseHand(benchmark::State& st, Shape s)
	{
		auto in = makeInput<T>(s);
		auto out = makeOutput(s);
		const T* a = in->mem()->template typed<T>()->pointer();
		float* o = out->mem()->typed<float>()->pointer();
		for (auto _ : st)
			parallelRanges(in->mem()->numberOfElements(),
			               [&](size_t b, size_t e)
			               {
#pragma omp simd
				               // The arithmetic runs in double, like the constants, and is
				               // narrowed to float only when stored. The simd directive promises
				               // independent iterations, which holds because input and output are
				               // separate images.
				               for (size_t i = b; i < e; ++i)
					               o[i] = static_cast<float>((static_cast<double>(a[i]) - kMean) / kDeviation);
			               });
		st.SetItemsProcessed(int64_t(st.iterations()) * int64_t(in->mem()->numberOfElements()));
	}

	void BM_SelectLibrary(benchmark::State& st, Shape s)
	{
		auto in = makeInput<float>(s);
		auto out = makeOutput(s);
		Array<const SharedImage> a(*in);
		Array<SharedImage> o(*out);
		for (auto _ : st)
			o = select(a > 100.0, a, -1.0);
	}

	void BM_SelectHand(benchmark::State& st, Shape s)
	{
		auto in = makeInput<float>(s);
		auto out = makeOutput(s);
		const float* a = in->mem()->typed<float>()->pointer();
		float* o = out->mem()->typed<float>()->pointer();
		for (auto _ : st)
			parallelRanges(in->mem()->numberOfElements(),
			               [&](size_t b, size_t e)
			               {
#pragma omp simd
				               // The comparison is strict, so 100 itself becomes -1. Of the 251
				               // possible inputs, 101 to 250 pass, about 60 percent, which leaves
				               // both outcomes frequent.
				               for (size_t i = b; i < e; ++i)
					               o[i] = double(a[i]) > 100.0 ? a[i] : -1.0f;
			               });
	}

	// One channel of a four-channel float image written through a channel view.
	std::shared_ptr<SharedImage> makeFourChannels(const Shape& s)
	{
		// Four floats per pixel make this 256 MiB, four times the size of the single-channel
		// output.
		auto img = std::make_shared<SharedImage>(ImageDescriptor(PixelType::Float, s.w, s.h, s.d, 4));
		std::memset(img->mem()->data(), 1, img->mem()->byteSize());
		return img;
	}

	void BM_ChannelViewLibrary(benchmark::State& st, Shape s)
	{
		auto in = makeInput<float>(s);
		auto out = makeFourChannels(s);
		Array<const SharedImage> a(*in);
		// The Array here is a temporary that is gone after this statement, so the view has to work
		// without it; the image itself is kept alive by `out`.
		auto view = Array<SharedImage>(*out).channel(2);
		for (auto _ : st)
			view = a * 0.5 + 1.0;
		st.SetItemsProcessed(int64_t(st.iterations()) * int64_t(in->mem()->numberOfElements()));
	}

	void BM_ChannelViewHand(benchmark::State& st, Shape s)
	{
		auto in = makeInput<float>(s);
		auto out = makeFourChannels(s);
		const float* a = in->mem()->typed<float>()->pointer();
		float* o = out->mem()->typed<float>()->pointer();
		for (auto _ : st)
			parallelRanges(in->mem()->numberOfElements(),
			               [&](size_t b, size_t e)
			               {
#pragma omp simd
				               // Channels are interleaved, so pixel 5 writes o[5 * 4 + 2] = o[22]
				               // and the other three floats of the pixel are left alone. The
				               // stride of 4 has to match the channel count in makeFourChannels.
				               for (size_t i = b; i < e; ++i)
					               o[i * 4 + 2] = static_cast<float>(double(a[i]) * 0.5 + 1.0);
			               });
		st.SetItemsProcessed(int64_t(st.iterations()) * int64_t(in->mem()->numberOfElements()));
	}

	void BM_SumLibrary(benchmark::State& st, Shape s)
	{
		auto in = makeInput<float>(s);
		Array<const SharedImage> a(*in);
		// The sum is otherwise unused; DoNotOptimize keeps the compiler from dropping the work.
		for (auto _ : st)
			benchmark::DoNotOptimize(a.sum());
	}

	void BM_SumHand(benchmark::State& st, Shape s)
	{
		auto in = makeInput<float>(s);
		const float* a = in->mem()->typed<float>()->pointer();
		const int64_t n = int64_t(in->mem()->numberOfElements());
		for (auto _ : st)
		{
			// The total can reach 250 * 2^24, about 4.2 billion, beyond the range where float
			// holds every whole number. In double each partial sum is exact, so the result does
			// not depend on the number of threads.
			double sum = 0.0;
#pragma omp parallel for simd reduction(+ : sum) schedule(static)
			for (int64_t i = 0; i < n; ++i)
				sum += a[i];
			benchmark::DoNotOptimize(sum);
		}
	}

	void BM_MinMaxLibrary(benchmark::State& st, Shape s)
	{
		auto in = makeInput<float>(s);
		Array<const SharedImage> a(*in);
		for (auto _ : st)
		{
			// Minimum and maximum are two separate calls, so the hand-written version also uses
			// two loops instead of one combined pass.
			benchmark::DoNotOptimize(a.min());
			benchmark::DoNotOptimize(a.max());
		}
	}

	void BM_MinMaxHand(benchmark::State& st, Shape s)
	{
		auto in = makeInput<float>(s);
		const float* a = in->mem()->typed<float>()->pointer();
		const int64_t n = int64_t(in->mem()->numberOfElements());
		for (auto _ : st)
		{
			// Each bound starts at the opposite extreme, so any finite element replaces it.
			// lowest() is needed for hi because min() of a floating-point type is the smallest
			// positive normal value, not the most negative one.
			double lo = std::numeric_limits<double>::max(), hi = std::numeric_limits<double>::lowest();
#pragma omp parallel for simd reduction(min : lo) schedule(static)
			for (int64_t i = 0; i < n; ++i)
				lo = std::min(lo, double(a[i]));
#pragma omp parallel for simd reduction(max : hi) schedule(static)
			for (int64_t i = 0; i < n; ++i)
				hi = std::max(hi, double(a[i]));
			benchmark::DoNotOptimize(lo);
			benchmark::DoNotOptimize(hi);
		}
	}

	// The median by selection in the library against copying the values out and std::nth_element (the usual
	// hand-written way); the input holds few distinct values, the hardest case for selection by digits.
	void BM_MedianLibrary(benchmark::State& st, Shape s)
	{
		auto in = makeInput<float>(s);
		Array<const SharedImage> a(*in);
		for (auto _ : st)
			benchmark::DoNotOptimize(a.median());
	}

	void BM_MedianHand(benchmark::State& st, Shape s)
	{
		auto in = makeInput<float>(s);
		const float* a = in->mem()->typed<float>()->pointer();
		const size_t n = in->mem()->numberOfElements();
		// Allocated and zeroed once before timing, so the loop pays for neither the allocation nor
		// the first touch.
		std::vector<float> buffer(n);
		for (auto _ : st)
		{
			// nth_element reorders the buffer, so each iteration needs a fresh copy; without it
			// later passes would start from partly ordered data. The copy is part of the measured
			// cost.
			copyBytes(buffer.data(), a, n * sizeof(float));
			// This takes the element at sorted position n / 2, the upper of the two middle ones
			// for an even n, with no averaging. The selection runs on one thread, while the copy
			// before it uses all of them.
			std::nth_element(buffer.begin(), buffer.begin() + std::ptrdiff_t(n / 2), buffer.end());
			benchmark::DoNotOptimize(buffer[n / 2]);
		}
	}

	void BM_HistogramLibrary(benchmark::State& st, Shape s)
	{
		auto in = makeInput<float>(s);
		Array<const SharedImage> a(*in);
		// 256 bins over 0 to 256 are one unit wide, so the hand-written version can use the value
		// itself as bin index.
		for (auto _ : st)
			benchmark::DoNotOptimize(a.histogram(256, 0.0, 256.0));
	}

	void BM_HistogramHand(benchmark::State& st, Shape s)
	{
		auto in = makeInput<float>(s);
		const float* a = in->mem()->typed<float>()->pointer();
		const int64_t n = int64_t(in->mem()->numberOfElements());
		for (auto _ : st)
		{
			std::vector<uint64_t> total(256, 0);
#pragma omp parallel
			{
				// Each thread counts into its own bins, so the hot loop needs no locks or atomics.
				std::vector<uint64_t> mine(256, 0);
#pragma omp for schedule(static)
				// The range is half open and is checked before the cast, since converting a
				// negative, too large or NaN value to size_t is undefined; NaN fails both
				// comparisons. The inputs end at 250, so bins 251 to 255 stay empty.
				for (int64_t i = 0; i < n; ++i)
					if (a[i] >= 0.0f && a[i] < 256.0f)
						++mine[size_t(a[i])];
#pragma omp critical
				// The bins in `total` are shared, so threads add theirs one at a time. This costs
				// 256 additions per thread, little next to the counting.
				for (size_t b = 0; b < 256; ++b)
					total[b] += mine[b];
			}
			benchmark::DoNotOptimize(total.data());
		}
	}

	// The names are a contract with main: a "/Library/" entry is matched with the same name under
	// "/Hand/", and with "Copy/" plus the shape. A new kernel needs both registrations, spelled
	// alike, to get its ratio.
	void registerAll()
	{
		// The loop variable refers to copies in a temporary list, so the benchmarks take the shape
		// by value rather than keep a reference to it.
		for (const Shape& s : {kVolume, kImage})
		{
			const std::string n = s.name;
			benchmark::RegisterBenchmark(("Copy/" + n).c_str(), BM_Copy, s)->UseRealTime();
			benchmark::RegisterBenchmark(("Normalise/uint8/Library/" + n).c_str(), BM_NormaliseLibrary<uint8_t>, s)->UseRealTime();
			benchmark::RegisterBenchmark(("Normalise/uint8/Hand/" + n).c_str(), BM_NormaliseHand<uint8_t>, s)->UseRealTime();
			benchmark::RegisterBenchmark(("Normalise/int16/Library/" + n).c_str(), BM_NormaliseLibrary<int16_t>, s)->UseRealTime();
			benchmark::RegisterBenchmark(("Normalise/int16/Hand/" + n).c_str(), BM_NormaliseHand<int16_t>, s)->UseRealTime();
			benchmark::RegisterBenchmark(("Normalise/float/Library/" + n).c_str(), BM_NormaliseLibrary<float>, s)->UseRealTime();
			benchmark::RegisterBenchmark(("Normalise/float/Hand/" + n).c_str(), BM_NormaliseHand<float>, s)->UseRealTime();
			benchmark::RegisterBenchmark(("Select/Library/" + n).c_str(), BM_SelectLibrary, s)->UseRealTime();
			benchmark::RegisterBenchmark(("Select/Hand/" + n).c_str(), BM_SelectHand, s)->UseRealTime();
			benchmark::RegisterBenchmark(("ChannelView/Library/" + n).c_str(), BM_ChannelViewLibrary, s)->UseRealTime();
			benchmark::RegisterBenchmark(("ChannelView/Hand/" + n).c_str(), BM_ChannelViewHand, s)->UseRealTime();
			benchmark::RegisterBenchmark(("Sum/Library/" + n).c_str(), BM_SumLibrary, s)->UseRealTime();
			benchmark::RegisterBenchmark(("Sum/Hand/" + n).c_str(), BM_SumHand, s)->UseRealTime();
			benchmark::RegisterBenchmark(("MinMax/Library/" + n).c_str(), BM_MinMaxLibrary, s)->UseRealTime();
			benchmark::RegisterBenchmark(("MinMax/Hand/" + n).c_str(), BM_MinMaxHand, s)->UseRealTime();
			benchmark::RegisterBenchmark(("Median/Library/" + n).c_str(), BM_MedianLibrary, s)->UseRealTime();
			benchmark::RegisterBenchmark(("Median/Hand/" + n).c_str(), BM_MedianHand, s)->UseRealTime();
			benchmark::RegisterBenchmark(("Histogram/Library/" + n).c_str(), BM_HistogramLibrary, s)->UseRealTime();
			benchmark::RegisterBenchmark(("Histogram/Hand/" + n).c_str(), BM_HistogramHand, s)->UseRealTime();
		}
	}
} // namespace

int main(int argc, char** argv)
{
	registerAll();
	benchmark::Initialize(&argc, argv);
	Quorvane::Bench::RatioReporter reporter;
	benchmark::RunSpecifiedBenchmarks(&reporter);

	std::cout << "\nRatios (goal: library/hand <= 1.5, for ChannelView <= 1.2; library/copy <= 3)\n";
	const auto& t = reporter.times;
	for (const auto& [name, time] : t)
	{
		// Only library entries start a row; the hand-written loops and the copies appear just as
		// divisors.
		const auto at = name.find("/Library/");
		if (at == std::string::npos)
			continue;
		// 9 is the length of "/Library/". For "Sum/Library/256^3/real_time" the shape is
		// "256^3/real_time", giving the keys "Sum/Hand/256^3/real_time" and
		// "Copy/256^3/real_time". The suffix from UseRealTime travels along, so all registrations
		// must set it alike.
		const std::string shape = name.substr(at + 9);
		const auto hand = t.find(name.substr(0, at) + "/Hand/" + shape);
		const auto copy = t.find("Copy/" + shape);
		std::cout << "  " << name;
		// A baseline may be absent, for example when a filter on the command line left it out; its
		// column is then skipped and the row still prints.
		if (hand != t.end())
			std::cout << "  library/hand " << time / hand->second;
		if (copy != t.end())
			std::cout << "  library/copy " << time / copy->second;
		std::cout << "\n";
	}
	benchmark::Shutdown();
	return 0;
}
