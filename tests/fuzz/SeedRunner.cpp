// Runs a fuzz target's entry point once over every file of the given seed folders or files, so that the
// committed corpus is an ordinary test of every build, with or without libFuzzer. A seed that runs longer than
// secondsPerSeed() is a hang, as libFuzzer's -timeout makes it one: the run ends there, naming the seed.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace
{
	/// 60 s, far beyond what any seed takes in a sanitized build on a loaded machine too: only a hang reaches it.
	/// QV_FUZZ_SECONDS_PER_SEED sets another (the test of this limit runs a seed that never ends).
	int secondsPerSeed()
	{
		const char* set = std::getenv("QV_FUZZ_SECONDS_PER_SEED");
		const int seconds = set ? std::atoi(set) : 0;
		return seconds > 0 ? seconds : 60;
	}

	/// Ends the process when one seed runs longer than `seconds`. A thread of its own rather than an alarm
	/// signal, whose handler the code under test may replace.
	class Watchdog
	{
	public:
		explicit Watchdog(int seconds)
		    : m_seconds(seconds)
		    , m_thread([this] { watch(); })
		{
		}

		~Watchdog()
		{
			{
				std::lock_guard<std::mutex> lock(m_mutex);
				m_done = true;
			}
			m_changed.notify_one();
			m_thread.join();
		}

		void started(const std::string& seed)
		{
			{
				std::lock_guard<std::mutex> lock(m_mutex);
				m_seed = seed;
				++m_started;
			}
			m_changed.notify_one();
		}

	private:
		void watch()
		{
			std::unique_lock<std::mutex> lock(m_mutex);
			while (!m_done)
			{
				const uint64_t seen = m_started;
				if (seen == 0)
				{
					m_changed.wait(lock, [&] { return m_done || m_started != seen; });
					continue;
				}
				if (!m_changed.wait_for(lock, std::chrono::seconds(m_seconds), [&] { return m_done || m_started != seen; }))
				{
					std::fprintf(stderr, "seed '%s' ran longer than %d s: it hangs\n", m_seed.c_str(), m_seconds);
					std::fflush(stderr);
					std::_Exit(3);
				}
			}
		}

		const int m_seconds;
		std::mutex m_mutex;
		std::condition_variable m_changed;
		std::string m_seed;
		uint64_t m_started = 0;
		bool m_done = false;
		std::thread m_thread;
	};
} // namespace

int main(int argc, char** argv)
{
	namespace fs = std::filesystem;
	std::vector<fs::path> seeds;
	for (int i = 1; i < argc; ++i)
	{
		const fs::path arg(argv[i]);
		if (fs::is_directory(arg))
		{
			for (const auto& entry : fs::recursive_directory_iterator(arg))
				if (entry.is_regular_file())
					seeds.push_back(entry.path());
		}
		else if (fs::is_regular_file(arg))
			seeds.push_back(arg);
		else
		{
			std::fprintf(stderr, "no seed file or folder '%s'\n", argv[i]);
			return 2;
		}
	}
	// An empty corpus would pass without testing anything.
	if (seeds.empty())
	{
		std::fprintf(stderr, "no seeds given\n");
		return 2;
	}
	std::sort(seeds.begin(), seeds.end());
	Watchdog watchdog(secondsPerSeed());
	for (const fs::path& seed : seeds)
	{
		std::ifstream in(seed, std::ios::binary);
		const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
		std::fprintf(stderr, "%s\n", seed.filename().string().c_str());
		watchdog.started(seed.filename().string());
		LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
	}
	std::printf("%zu seeds ran\n", seeds.size());
	return 0;
}
