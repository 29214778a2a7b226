// Writing and reading a large volume as a native data file (.qvx), beside MetaImage (.mha), whose writer streams
// the pixels from the image as they are: a float volume of 512 x 512 x 256 (256 MiB) of smooth values with noise,
// written uncompressed and compressed (.qvx with zstd, .mha with zlib), and read back.
//
// Each benchmark reports its peak resident memory above what the process held before it, over the volume's bytes
// ("peak_vs_volume"). The volume exists before a write starts, so a write that copies nothing stays near 0; a read
// makes the volume, so 1 is a read that copies nothing. Goals: writing and reading a .qvx take at most 1.2 times
// the .mha's time, with peaks near 0 and 1. Files go to $QV_BENCH_DIR, or the working directory: a file system in
// memory (/tmp on many machines) hides what the disk costs.
#include "bench/BenchSupport.h"
#include "bench/RatioReporter.h"
#include "host/core/Random.h"
#include "host/imaging/PixelMemoryPool.h"
#include "host/imaging/SharedImageSet.h"
#include "host/imaging/io/MetaImage.h"
#include "host/imaging/io/QuorvaneFile.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <map>
#include <string>

#include <unistd.h>

namespace fs = std::filesystem;
using namespace Quorvane;
using Quorvane::Bench::resetPeak;
using Quorvane::Bench::statusBytes;

namespace
{
	constexpr int W = 512, H = 512, D = 256;

	const fs::path& benchFolder()
	{
		static const fs::path folder = []
		{
			const char* given = std::getenv("QV_BENCH_DIR");
			fs::path f = fs::path(given && *given ? given : ".") / ("bench-native-file-" + std::to_string(::getpid()));
			fs::create_directories(f);
			return f;
		}();
		return folder;
	}

	std::string file(const std::string& name)
	{
		return (benchFolder() / name).string();
	}

	std::unique_ptr<SharedImageSet> makeVolume()
	{
		ImageDescriptor d(PixelType::Float, W, H, D, 1);
		auto mem = MemImage::create(d, MemImage::Fill::Uninitialized);
		auto* p = static_cast<float*>(mem->data());
		Random::Generator random(7);
		for (int64_t z = 0; z < D; ++z)
			for (int64_t y = 0; y < H; ++y)
				for (int64_t x = 0; x < W; ++x)
					p[(z * H + y) * W + x] = float((x + 2 * y + 3 * z) % 200) + float(random.getUniformReal<double>(0.0, 1.0));
		auto set = std::make_unique<SharedImageSet>();
		set->add(std::make_shared<SharedImage>(std::move(mem)));
		return set;
	}

	const SharedImageSet& volume()
	{
		static const std::unique_ptr<SharedImageSet> v = makeVolume();
		return *v;
	}

	double volumeBytes()
	{
		return double(volume().get(0)->mem()->byteSize());
	}

	std::map<std::string, double> g_peak;

	/// Runs the body once per iteration and keeps its peak resident memory above what was held before, over the volume.
	template <typename Body> void measured(benchmark::State& st, const std::string& name, Body&& body)
	{
		double peak = 0;
		for (auto _ : st)
		{
			// Pixel buffers that the pool keeps from the iteration before would be counted before and reused.
			PixelMemoryPool::instance().trim();
			const int64_t before = statusBytes("VmRSS");
			const bool known = resetPeak();
			if (!body())
			{
				st.SkipWithError("the file could not be written or read");
				return;
			}
			if (known)
				peak = std::max(peak, double(statusBytes("VmHWM") - before) / volumeBytes());
		}
		st.SetBytesProcessed(int64_t(st.iterations()) * int64_t(volumeBytes()));
		if (peak > 0)
		{
			st.counters["peak_vs_volume"] = peak;
			g_peak[name] = peak;
		}
	}

	void BM_WriteMha(benchmark::State& st)
	{
		volume();
		measured(st, "write .mha", [] { return MetaImage::save(volume(), file("v.mha")); });
	}

	void BM_WriteQvx(benchmark::State& st)
	{
		volume();
		measured(st, "write .qvx", [] { return QuorvaneFile::saveFile(file("v.qvx"), DataList{const_cast<SharedImageSet*>(&volume())}); });
	}

	void BM_WriteMhaCompressed(benchmark::State& st)
	{
		volume();
		measured(st, "write .mha compressed",
		         [] { return MetaImage::save(volume(), file("vz.mha"), nullptr, MetaImage::Compression::Zlib); });
	}

	void BM_WriteQvxCompressed(benchmark::State& st)
	{
		volume();
		measured(st, "write .qvx compressed",
		         [] {
			         return QuorvaneFile::saveFile(file("vz.qvx"), DataList{const_cast<SharedImageSet*>(&volume())},
			                                       QuorvaneFile::CompressionZstd);
		         });
	}

	void BM_ReadMha(benchmark::State& st)
	{
		measured(st, "read .mha", [] { return MetaImage::load(file("v.mha")) != nullptr; });
	}

	void BM_ReadQvx(benchmark::State& st)
	{
		measured(st, "read .qvx", [] { return QuorvaneFile::loadFile(file("v.qvx")).has_value(); });
	}

	void BM_ReadQvxCompressed(benchmark::State& st)
	{
		measured(st, "read .qvx compressed", [] { return QuorvaneFile::loadFile(file("vz.qvx")).has_value(); });
	}
} // namespace

BENCHMARK(BM_WriteMha)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_WriteQvx)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_WriteMhaCompressed)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK(BM_WriteQvxCompressed)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK(BM_ReadMha)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_ReadQvx)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_ReadQvxCompressed)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

int main(int argc, char** argv)
{
	benchmark::Initialize(&argc, argv);
	Quorvane::Bench::RatioReporter reporter;
	benchmark::RunSpecifiedBenchmarks(&reporter);
	std::cout << "\nRatios (float volume " << W << "x" << H << "x" << D << " in " << benchFolder().string() << ")\n";
	reporter.printRatio("  write .qvx / write .mha", "BM_WriteQvx/iterations:3/real_time", "BM_WriteMha/iterations:3/real_time", 1.2);
	reporter.printRatio("  read .qvx / read .mha", "BM_ReadQvx/iterations:3/real_time", "BM_ReadMha/iterations:3/real_time", 1.2);
	reporter.printRatio("  write .qvx compressed / write .mha compressed", "BM_WriteQvxCompressed/iterations:2/real_time",
	                    "BM_WriteMhaCompressed/iterations:2/real_time", 1.0);
	std::cout << "Peak resident memory above the process before, over the volume's bytes\n";
	for (const auto& [name, peak] : g_peak)
		std::cout << "  " << name << ": " << peak << "\n";
	std::error_code ec;
	fs::remove_all(benchFolder(), ec);
	benchmark::Shutdown();
	return 0;
}
