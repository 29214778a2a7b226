// gzip output: the parallel compressor (libdeflate) against zlib's single stream at level 3, and the user's road,
// `qvhost convert ct.nii ct.nii.gz`, against nibabel's load and save of the same file (its own level 1, one core).
//
// The volume is a CT-like phantom of 512 x 512 x 100 int16 (52 MB): air at -1024 outside the field of view, a
// body of water with lungs and a ring of bone, noise of 12 HU; it compresses to about half, as scans do.
// - Deflate/zlib: one deflate stream by zlib at level 3 on one core (ITK's NIfTI writer's way), the baseline.
// - Deflate/parallel/threads:N/level:L: the parallel compressor on N threads (1 and OpenMP's count, 0), at
//   libdeflate's level of the writers and, for their sizes and times, at its levels 1 and 6.
// - Road/qvhost and Road/nibabel: the whole processes, their output files' sizes as counters (bytes).
// Pin the run to the cores both sides may use, e.g. `taskset -c 4-7 build/bin/bench_gzip`: the children inherit
// them, and OpenMP takes their number. The folder is $QV_BENCH_DIR, or the working directory.
#include "bench/BenchSupport.h"
#include "bench/RatioReporter.h"
#include "host/files/Filesystem.h"
#include "host/imaging/SharedImageSet.h"
#include "host/imaging/io/IoAlgorithmRegistry.h"
#include "host/imaging/io/ParallelDeflate.h"

#include <benchmark/benchmark.h>
#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <random>
#include <string>
#include <vector>

#include <sched.h>
#include <spawn.h>
#include <sys/wait.h>

extern char** environ;

namespace fs = std::filesystem;
using namespace Quorvane;

namespace
{
	constexpr int Width = 512, Height = 512, Slices = 100;
	constexpr int Level = Deflate::DefaultLevel;
	constexpr int ZlibLevel = 3;

	const fs::path& benchFolder()
	{
		static const fs::path folder = []
		{
			const char* given = std::getenv("QV_BENCH_DIR");
			fs::path f = fs::path(given && *given ? given : ".") / ("bench-gzip-" + std::to_string(::getpid()));
			fs::create_directories(f);
			return f;
		}();
		return folder;
	}

	const std::vector<int16_t>& phantom()
	{
		static const std::vector<int16_t> volume = []
		{
			std::vector<int16_t> v(size_t(Width) * Height * Slices);
			std::mt19937 random(7);
			std::normal_distribution<double> noise(0.0, 12.0);
			for (int z = 0; z < Slices; ++z)
				for (int y = 0; y < Height; ++y)
					for (int x = 0; x < Width; ++x)
					{
						const double dx = x - 256.0, dy = y - 256.0;
						const double r =
						    (dx / 200) * (dx / 200) + (dy / (150 + 20 * std::sin(z / 30.0))) * (dy / (150 + 20 * std::sin(z / 30.0)));
						const auto lung = [&](double cx)
						{ return ((x - cx) / 60) * ((x - cx) / 60) + ((y - 250.0) / 90) * ((y - 250.0) / 90) < 1; };
						double hu = r < 1 ? 40 : -1000;
						if (r > 0.85 && r < 0.92)
							hu = 900;
						if (lung(180) || lung(332))
							hu = -800;
						hu += noise(random);
						if (dx * dx + dy * dy > 250.0 * 250.0)
							hu = -1024;
						v[(size_t(z) * Height + size_t(y)) * Width + size_t(x)] = int16_t(std::lround(std::clamp(hu, -1024.0, 3071.0)));
					}
			return v;
		}();
		return volume;
	}

	size_t phantomBytes()
	{
		return phantom().size() * sizeof(int16_t);
	}

	/// The phantom as an int16 NIfTI file (no scaling), written once.
	const std::string& phantomFile()
	{
		static const std::string path = []
		{
			const std::string p = (benchFolder() / "ct.nii").string();
			auto img = std::make_shared<SharedImage>(ImageDescriptor(PixelType::Short, {Width, Height, Slices}, 1));
			std::memcpy(img->mem()->data(), phantom().data(), phantomBytes());
			img->setSpacing({0.7, 0.7, 1.25});
			SharedImageSet set(img);
			if (!IoAlgorithmRegistry::instance().save(p, DataList{&set}))
				std::cerr << "cannot write " << p << "\n";
			return p;
		}();
		return path;
	}

	/// One gzip stream by zlib alone, as its gzip file writer makes it.
	std::vector<uint8_t> zlibGzip(const void* data, size_t size, int level)
	{
		z_stream s{};
		deflateInit2(&s, level, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
		std::vector<uint8_t> out(deflateBound(&s, uLong(size)));
		s.next_in = static_cast<Bytef*>(const_cast<void*>(data));
		s.avail_in = uInt(size);
		s.next_out = out.data();
		s.avail_out = uInt(out.size());
		deflate(&s, Z_FINISH);
		out.resize(out.size() - s.avail_out);
		deflateEnd(&s);
		return out;
	}

	void BM_DeflateZlib(benchmark::State& st)
	{
		size_t packed = 0;
		for (auto _ : st)
			packed = zlibGzip(phantom().data(), phantomBytes(), ZlibLevel).size();
		st.counters["bytes"] = double(packed);
		st.SetBytesProcessed(int64_t(st.iterations()) * int64_t(phantomBytes()));
	}

	void BM_DeflateParallel(benchmark::State& st)
	{
		Deflate::Options options;
		options.threads = int(st.range(0));
		options.level = int(st.range(1));
		size_t packed = 0;
		for (auto _ : st)
			packed = Deflate::compress(phantom().data(), phantomBytes(), options).size();
		st.counters["bytes"] = double(packed);
		st.SetBytesProcessed(int64_t(st.iterations()) * int64_t(phantomBytes()));
	}

	/// Runs the command, waiting for it; false when it cannot start or fails.
	bool runChild(const std::vector<std::string>& args)
	{
		std::vector<char*> argv;
		for (const std::string& a : args)
			argv.push_back(const_cast<char*>(a.c_str()));
		argv.push_back(nullptr);
		pid_t pid;
		if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
			return false;
		int status = 0;
		if (::waitpid(pid, &status, 0) != pid)
			return false;
		return WIFEXITED(status) && WEXITSTATUS(status) == 0;
	}

	void road(benchmark::State& st, const std::vector<std::string>& args, const std::string& out)
	{
		phantomFile();
		for (auto _ : st)
			if (!runChild(args))
			{
				st.SkipWithError(("failed: " + args[0]).c_str());
				return;
			}
		st.counters["bytes"] = double(fs::file_size(out));
	}

	void BM_RoadQvhost(benchmark::State& st)
	{
		const std::string out = (benchFolder() / "ours.nii.gz").string();
		road(st, {QV_QVHOST, "convert", phantomFile(), out}, out);
	}

	void BM_RoadNibabel(benchmark::State& st)
	{
		const std::string out = (benchFolder() / "nibabel.nii.gz").string();
		road(st,
		     {"/usr/bin/python3", "-c", "import sys, nibabel; nibabel.save(nibabel.load(sys.argv[1]), sys.argv[2])", phantomFile(), out},
		     out);
	}
} // namespace

BENCHMARK(BM_DeflateZlib)->Name("Deflate/zlib")->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1)->Repetitions(3);
BENCHMARK(BM_DeflateParallel)
    ->Name("Deflate/parallel")
    ->ArgNames({"threads", "level"})
    ->Args({1, Level})
    ->Args({0, Level})
    ->Args({0, 1})
    ->Args({0, 6})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1)
    ->Repetitions(3);
BENCHMARK(BM_RoadQvhost)->Name("Road/qvhost")->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1)->Repetitions(3);
BENCHMARK(BM_RoadNibabel)->Name("Road/nibabel")->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1)->Repetitions(3);

int main(int argc, char** argv)
{
	benchmark::Initialize(&argc, argv);
	Quorvane::Bench::RatioReporter reporter;
	benchmark::RunSpecifiedBenchmarks(&reporter);
	cpu_set_t cores;
	const int n = sched_getaffinity(0, sizeof(cores), &cores) == 0 ? CPU_COUNT(&cores) : 0;
	std::cout << "\nRatios (level " << Level << ", " << n << " cores, " << omp_get_max_threads() << " threads; medians of 3)\n";
	const std::string tail = "/iterations:1/repeats:3/real_time";
	const std::string level = "/level:" + std::to_string(Level);
	reporter.printRatio("  parallel, every thread / zlib", "Deflate/parallel/threads:0" + level + tail, "Deflate/zlib" + tail, 1.0);
	reporter.printRatio("  parallel, one thread / zlib", "Deflate/parallel/threads:1" + level + tail, "Deflate/zlib" + tail, 1.1);
	reporter.printRealTimeRatio("Deflate/parallel/threads:0/level:1/iterations:1/repeats:3",
	                            "Deflate/parallel/threads:0" + level + "/iterations:1/repeats:3");
	reporter.printRealTimeRatio("Deflate/parallel/threads:0/level:6/iterations:1/repeats:3",
	                            "Deflate/parallel/threads:0" + level + "/iterations:1/repeats:3");
	reporter.printRatio("  qvhost convert .nii -> .nii.gz / nibabel load+save", "Road/qvhost" + tail, "Road/nibabel" + tail, 1.0);
	const std::string ours = (benchFolder() / "ours.nii.gz").string(), theirs = (benchFolder() / "nibabel.nii.gz").string();
	std::error_code ec;
	if (fs::exists(ours, ec) && fs::exists(theirs, ec))
		std::cout << "  file size, qvhost / nibabel: " << double(fs::file_size(ours)) / double(fs::file_size(theirs)) << "x\n";
	fs::remove_all(benchFolder(), ec);
	benchmark::Shutdown();
	return 0;
}
