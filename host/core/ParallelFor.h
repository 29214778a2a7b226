#pragma once

#include <cstdint>
#include <exception>

namespace Quorvane
{
	namespace Threading
	{
		/// Runs f(i) for every i in [0, n) on the OpenMP threads, each index given to the next free thread, so
		/// that the work is the number of calls however long each takes. A call that throws does not stop the
		/// others; the first exception caught is rethrown once all calls have ended. f runs concurrently with
		/// itself and must allow that.
		template <typename F> void parallelForEach(int64_t n, F&& f)
		{
			std::exception_ptr failure;
#pragma omp parallel for schedule(dynamic) if (n > 1)
			for (int64_t i = 0; i < n; ++i)
			{
				try
				{
					f(i);
				}
				catch (...)
				{
#pragma omp critical(qvParallelForEachFailure)
					if (!failure)
						failure = std::current_exception();
				}
			}
			if (failure)
				std::rethrow_exception(failure);
		}
	} // namespace Threading
} // namespace Quorvane
