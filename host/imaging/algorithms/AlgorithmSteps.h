#pragma once

#include "host/core/Log.h"
#include "host/core/Progress.h"
#include "host/imaging/algorithms/Algorithm.h"

#include <memory>
#include <new>
#include <string>

namespace Quorvane
{
	/// Runs step(i) for i = 0 … n − 1 as the steps of one progress task of the algorithm (when it has a
	/// progress). A cancelled task stops the run with the status Canceled; a step that runs out of memory stops it
	/// with OutOfMemory after logging `outOfMemory` under `category`. True when every step ran.
	template <typename Step>
	bool runAlgorithmSteps(Algorithm& algorithm, int n, const std::string& title, const char* category, const char* outOfMemory,
	                       Step&& step)
	{
		std::unique_ptr<Progress::Task> task;
		if (algorithm.progress())
			task = std::make_unique<Progress::Task>(algorithm.progress(), n, title);
		try
		{
			for (int i = 0; i < n; ++i)
			{
				if (task && task->wasCanceled())
				{
					algorithm.setStatus(Algorithm::Canceled);
					return false;
				}
				step(i);
				if (task)
					task->incrementStep();
			}
		}
		catch (const std::bad_alloc&)
		{
			QV_LOG_ERROR(category, "{}", outOfMemory);
			algorithm.setStatus(Algorithm::OutOfMemory);
			return false;
		}
		return true;
	}
} // namespace Quorvane
