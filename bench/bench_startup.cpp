// qvhost's start-up, timed from outside as a user meets it: each run is a new process, started and waited for. The
// yardstick is the start of a process that does nothing (/bin/true), measured in the same run: `convert` of a
// one-voxel MetaImage is start-up, next to no work and the durable moves of its output, `convert` of a missing file
// start-up alone, `--help` loads every plug-in (their commands are listed).
// With QV_BENCH_SERIES naming a folder of DICOM files (bench/compare_conversion.py writes a CT series), its
// conversion to NIfTI is timed against the floor of reading and writing its bytes: `cat` of its files into one
// file, and a `sync` of that file and its folder.
#include "bench/RatioReporter.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#ifndef QV_QVHOST
int main()
{
	std::cout << "bench_startup needs qvhost (a build with it)\n";
	return 0;
}
#else
namespace fs = std::filesystem;
extern char** environ;

namespace
{
	/// A folder of this run for the files the commands read and write, removed at its end.
	const fs::path& benchFolder()
	{
		static struct Folder
		{
			fs::path path;
			Folder()
			{
				std::string name = (fs::temp_directory_path() / "qv-bench-startup-XXXXXX").string();
				path = ::mkdtemp(name.data()) ? fs::path(name) : fs::path();
			}
			~Folder()
			{
				std::error_code ec;
				if (!path.empty())
					fs::remove_all(path, ec);
			}
		} folder;
		return folder.path;
	}

	/// A MetaImage of one unsigned byte with its pixel in the same file.
	std::string oneVoxelFile()
	{
		const fs::path path = benchFolder() / "one.mha";
		if (!fs::exists(path))
			std::ofstream(path, std::ios::binary) << "ObjectType = Image\nNDims = 3\nDimSize = 1 1 1\nElementType = MET_UCHAR\n"
			                                         "ElementDataFile = LOCAL\n"
			                                      << char(7);
		return path.string();
	}

	/// Runs the command to its end with its output thrown away; true when it exited with `expected`.
	bool runChild(const std::vector<std::string>& args, int expected)
	{
		std::vector<char*> argv;
		for (const std::string& a : args)
			argv.push_back(const_cast<char*>(a.c_str()));
		argv.push_back(nullptr);
		posix_spawn_file_actions_t actions;
		posix_spawn_file_actions_init(&actions);
		posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
		posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
		pid_t pid;
		const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
		posix_spawn_file_actions_destroy(&actions);
		int status = 0;
		return spawned == 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == expected;
	}

	/// Times the command, which exits with `expected`; `output` is removed before each run (outside the time), so that
	/// every run writes it anew.
	void timeCommand(benchmark::State& st, const std::vector<std::string>& args, const std::string& output = {}, int expected = 0)
	{
		std::error_code ec;
		for (auto _ : st)
		{
			if (!output.empty())
			{
				st.PauseTiming();
				fs::remove(output, ec);
				st.ResumeTiming();
			}
			if (!runChild(args, expected))
			{
				st.SkipWithError(("failed: " + args[0] + " " + args[1]).c_str());
				return;
			}
		}
	}

	void BM_ProcessStart(benchmark::State& st)
	{
		timeCommand(st, {"/bin/true", "-"});
	}

	void BM_ConvertOneVoxel(benchmark::State& st)
	{
		const std::string out = (benchFolder() / "out.mha").string();
		timeCommand(st, {QV_QVHOST, "convert", oneVoxelFile(), out}, out);
	}

	/// Start-up alone: the output is planned and the missing input refused, with no file read, written or made durable
	/// (the durable moves of a one-voxel convert wait on the disk).
	void BM_ConvertRefused(benchmark::State& st)
	{
		timeCommand(st, {QV_QVHOST, "convert", (benchFolder() / "missing.mha").string(), (benchFolder() / "out.mha").string()}, {}, 1);
	}

	void BM_HelpWithPlugins(benchmark::State& st)
	{
		timeCommand(st, {QV_QVHOST, "--help"});
	}

	const char* series()
	{
		const char* folder = std::getenv("QV_BENCH_SERIES");
		return folder && *folder ? folder : nullptr;
	}

	void BM_ConvertSeries(benchmark::State& st)
	{
		const std::string out = (benchFolder() / "series.nii").string();
		timeCommand(st, {QV_QVHOST, "convert", series(), out}, out);
	}

	void BM_CopySeriesAndSync(benchmark::State& st)
	{
		const std::string out = (benchFolder() / "series.bin").string();
		// The file and its folder made durable, as convert makes its output: a sync of the whole system would wait on
		// what other processes wrote.
		timeCommand(st, {"sh", "-c", "cat \"$0\"/* > \"$1\" && sync \"$1\" \"$2\"", series(), out, benchFolder().string()}, out);
	}
} // namespace

BENCHMARK(BM_ProcessStart)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_ConvertOneVoxel)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_ConvertRefused)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_HelpWithPlugins)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);

int main(int argc, char** argv)
{
	benchmark::Initialize(&argc, argv);
	if (series())
	{
		benchmark::RegisterBenchmark("BM_ConvertSeries", BM_ConvertSeries)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
		benchmark::RegisterBenchmark("BM_CopySeriesAndSync", BM_CopySeriesAndSync)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
	}
	Quorvane::Bench::RatioReporter reporter;
	benchmark::RunSpecifiedBenchmarks(&reporter);
	std::cout << "\nRatios\n";
	reporter.printRatio("convert of one voxel / start of a process that does nothing", "BM_ConvertOneVoxel/min_time:1.000/real_time",
	                    "BM_ProcessStart/min_time:1.000/real_time", 10.0);
	reporter.printRatio("convert refusing a missing input / start of a process that does nothing", "BM_ConvertRefused/min_time:1.000/real_time",
	                    "BM_ProcessStart/min_time:1.000/real_time", 10.0);
	reporter.printRatio("--help with the plug-ins / start of a process that does nothing", "BM_HelpWithPlugins/min_time:1.000/real_time",
	                    "BM_ProcessStart/min_time:1.000/real_time", 40.0);
	reporter.printRatio("convert of the series to NIfTI / cat of its files and sync", "BM_ConvertSeries/iterations:5/real_time",
	                    "BM_CopySeriesAndSync/iterations:5/real_time", 1.5);
	benchmark::Shutdown();
	return 0;
}
#endif
