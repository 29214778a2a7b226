#pragma once

#include <benchmark/benchmark.h>
#include <omp.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace Quorvane::Bench
{
	/// A resident-memory figure of /proc/self/status in bytes ("VmRSS", "VmHWM"); -1 when there is none (not Linux).
	inline int64_t statusBytes(const std::string& key)
	{
		std::ifstream status("/proc/self/status");
		std::string line;
		while (std::getline(status, line))
			if (line.compare(0, key.size() + 1, key + ":") == 0)
				return std::stoll(line.substr(key.size() + 1)) * 1024;
		return -1;
	}

	/// Lets the peak resident memory start again from the current one.
	inline bool resetPeak()
	{
		std::ofstream clear("/proc/self/clear_refs");
		clear << "5";
		return bool(clear);
	}

	/// The baseline of the kernels: a copy of the bytes by every OpenMP thread, each its share.
	inline void copyBytes(void* dst, const void* src, size_t bytes)
	{
#pragma omp parallel
		{
			const size_t t = size_t(omp_get_thread_num()), nt = size_t(omp_get_num_threads());
			const size_t b = bytes * t / nt, e = bytes * (t + 1) / nt;
			std::memcpy(static_cast<char*>(dst) + b, static_cast<const char*>(src) + b, e - b);
		}
	}

	/// Runs the body with `threads` OpenMP threads (0: the default), restoring the count after.
	struct Threads
	{
		explicit Threads(int n)
		    : before(omp_get_max_threads())
		{
			if (n > 0)
				omp_set_num_threads(n);
		}
		~Threads() { omp_set_num_threads(before); }
		int before;
	};

	/// The copy baseline as a benchmark: `bytes` copied per iteration by `threads` OpenMP threads (0: the default).
	inline void BM_Copy(benchmark::State& st, size_t bytes, int threads)
	{
		Threads scope(threads);
		std::vector<char> src(bytes, 1), dst(bytes, 0);
		for (auto _ : st)
		{
			copyBytes(dst.data(), src.data(), bytes);
			benchmark::ClobberMemory();
		}
		st.SetBytesProcessed(int64_t(st.iterations()) * int64_t(bytes));
	}
} // namespace Quorvane::Bench
