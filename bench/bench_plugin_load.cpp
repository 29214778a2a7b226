// Loading the plug-in and running init, each time in a fresh child process as a host does at start-up, against
// loading a plug-in library that registers nothing. Like a host, the program has the host layer's libraries
// loaded before it forks; the plug-in's own library and what only it needs are loaded by each child.
#include "bench/RatioReporter.h"
#include "host/core/PluginBase.h"
#include "host/core/PluginLoader.h"

#include <benchmark/benchmark.h>

#include <dlfcn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <iostream>
#include <string>

// The library paths come from the build, which knows them only when the plug-in and the test fixtures are built.
#if !defined(QV_ML_PLUGIN) || !defined(QV_EMPTY_PLUGIN)
int main()
{
	std::cout << "bench_plugin_load needs the plug-in and the fixture plug-in qv_test_plugin (a build with the tests)\n";
	return 0;
}
#else
namespace
{
	/// Forks a child that loads the library, creates its plug-in object and (when asked) runs init; true when
	/// the child got through.
	bool loadInChild(const char* library, bool init)
	{
		const pid_t pid = ::fork();
		if (pid == 0)
		{
			void* handle = ::dlopen(library, RTLD_NOW | RTLD_LOCAL);
			if (!handle)
				::_exit(2);
			using Create = Quorvane::PluginBase* (*)();
			const auto create = reinterpret_cast<Create>(::dlsym(handle, Quorvane::PluginLoader::CreateSymbol));
			Quorvane::PluginBase* plugin = create ? create() : nullptr;
			if (!plugin)
				::_exit(3);
			// Leaves without destructors, as a host that is killed would: both sides skip the same teardown.
			::_exit(init && plugin->init() != 0 ? 4 : 0);
		}
		int status = 0;
		return pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
	}

	void run(benchmark::State& st, const char* library, bool init)
	{
		for (auto _ : st)
			if (!loadInChild(library, init))
			{
				st.SkipWithError("the child could not load the library");
				break;
			}
	}

	void BM_LoadEmptyPlugin(benchmark::State& st)
	{
		run(st, QV_EMPTY_PLUGIN, true);
	}
	void BM_LoadPlugin(benchmark::State& st)
	{
		run(st, QV_ML_PLUGIN, false);
	}
	void BM_LoadPluginAndInit(benchmark::State& st)
	{
		run(st, QV_ML_PLUGIN, true);
	}
} // namespace

BENCHMARK(BM_LoadEmptyPlugin)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LoadPlugin)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LoadPluginAndInit)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv)
{
	benchmark::Initialize(&argc, argv);
	for (const char* name : {"libQuorvaneLib.so", "libQuorvaneImageMath.so", "libQuorvaneGL.so", "libQuorvaneGui.so",
	                         "libQuorvaneStream.so", "libQuorvaneGraph.so"})
		if (!::dlopen((std::string(QV_HOST_LIBRARY_DIR) + "/" + name).c_str(), RTLD_NOW | RTLD_GLOBAL))
			std::cerr << "could not load the host library " << name << "\n";
	Quorvane::Bench::RatioReporter reporter;
	benchmark::RunSpecifiedBenchmarks(&reporter);
	std::cout << "\nRatios\n";
	reporter.printRatio("Plug-in load and init / load and init of a plug-in that registers nothing", "BM_LoadPluginAndInit/real_time",
	                    "BM_LoadEmptyPlugin/real_time", 2.0);
	reporter.printRatio("Plug-in load and init / plug-in load alone", "BM_LoadPluginAndInit/real_time", "BM_LoadPlugin/real_time", 2.0);
	benchmark::Shutdown();
	return 0;
}
#endif
