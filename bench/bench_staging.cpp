// Writing a set of files through staging, as every qvhost command writes its outputs: 400 files of 64 KiB (200
// frames of a MetaImage with their pixel files) written into a staging folder and moved into place as one set
// (one flush of what was staged, its journal, the renames under the folder's lock with signals held, one flush of
// the folder).
//
// - Staged: that road, over an existing set of the same names.
// - FileByFile: each file written beside its target and flushed, renamed, its folder flushed: what a careful writer
//   does on its own, without a set that lands as one.
// - Plain: the same bytes written straight into the files, nothing flushed (a copy of the bytes through the file
//   system; no safety at all).
// Goal: staged no slower than file by file. The folder is $QV_BENCH_DIR, or the working directory: a file system
// in memory (/tmp on many machines) flushes nothing and hides what the flushes cost.
#include "bench/RatioReporter.h"
#include "host/files/Filesystem.h"
#include "host/files/Staging.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace Quorvane;

namespace
{
	constexpr int kFiles = 400;
	const std::vector<char> g_bytes(64 * 1024, 'q');

	const fs::path& benchFolder()
	{
		static const fs::path folder = []
		{
			const char* given = std::getenv("QV_BENCH_DIR");
			fs::path f = fs::path(given && *given ? given : ".") / ("bench-staging-" + std::to_string(::getpid()));
			fs::create_directories(f);
			return f;
		}();
		return folder;
	}

	std::string name(int i)
	{
		return "x_" + std::to_string(i / 2) + (i % 2 ? ".raw" : ".mhd");
	}

	void BM_Staged(benchmark::State& st)
	{
		const std::string folder = benchFolder().string();
		for (auto _ : st)
		{
			const std::unique_ptr<Staging::Area> staging = Staging::Area::create(folder);
			const Filesystem::FlushedByCaller flushedByMoves(staging->path());
			std::vector<Staging::Move> moves;
			for (int i = 0; i < kFiles; ++i)
			{
				const std::string from = staging->path() + "/" + name(i);
				if (!Filesystem::File::writeBytes(from, g_bytes.data(), g_bytes.size()))
					st.SkipWithError("cannot write");
				moves.push_back({staging.get(), name(i), name(i)});
			}
			std::string error;
			if (!Staging::moveIntoPlace(moves, &error))
				st.SkipWithError(error.c_str());
		}
	}

	void BM_FileByFile(benchmark::State& st)
	{
		const std::string folder = benchFolder().string();
		for (auto _ : st)
			for (int i = 0; i < kFiles; ++i)
				if (!Filesystem::File::writeBytes(folder + "/" + name(i), g_bytes.data(), g_bytes.size()))
					st.SkipWithError("cannot write");
	}

	void BM_Plain(benchmark::State& st)
	{
		const std::string folder = benchFolder().string();
		for (auto _ : st)
			for (int i = 0; i < kFiles; ++i)
			{
				const int fd = ::open((folder + "/" + name(i)).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
				if (fd < 0 || ::write(fd, g_bytes.data(), g_bytes.size()) != ssize_t(g_bytes.size()))
					st.SkipWithError("cannot write");
				::close(fd);
			}
	}
} // namespace

BENCHMARK(BM_Plain)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_FileByFile)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_Staged)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);

int main(int argc, char** argv)
{
	benchmark::Initialize(&argc, argv);
	Quorvane::Bench::RatioReporter reporter;
	benchmark::RunSpecifiedBenchmarks(&reporter);
	std::cout << "\nRatios (" << kFiles << " files of 64 KiB in " << benchFolder().string() << ")\n";
	reporter.printRatio("  staged set / file by file", "BM_Staged/min_time:1.000/real_time", "BM_FileByFile/min_time:1.000/real_time", 1.0);
	reporter.printRealTimeRatio("BM_Staged/min_time:1.000", "BM_Plain/min_time:1.000");
	std::error_code ec;
	fs::remove_all(benchFolder(), ec);
	benchmark::Shutdown();
	return 0;
}
