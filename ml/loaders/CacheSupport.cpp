/*
 * Helpers for loaders that cache a source: one maps the deprecated "greedy" key onto "lazy" with
 * its value inverted, the other drains a loader into a callback, reporting progress and ending on
 * a cancel.
 */
#include "ml/loaders/CacheSupport.h"

#include "host/core/Log.h"
#include "host/core/Progress.h"
#include "host/core/Properties.h"

#include <algorithm>
#include <climits>

namespace Quorvane::ML::CacheSupport
{
	void readGreedy(const Properties& p, AdvancedParameter<bool, DataLoader>& lazy, const std::string& loaderName)
	{
		bool greedy = false;
		if (!p.param("greedy", greedy))
			return;
		QV_LOG_WARN("ML." + loaderName, "Using deprecated parameter '{}'. Please use: '{}' instead.", "greedy", lazy.name());
		lazy.setValue(!greedy);
	}

	void cacheAll(DataLoader& loader, const std::function<void(DataItem&&)>& cacheOne)
	{
		const std::optional<uint64_t> expected = loader.size();
		// An unknown size is announced as 0 steps, and a larger one is capped at INT_MAX because
		// the step count is an int.
		Progress::Task task(LoaderProgressScope::current(), expected ? int(std::min<uint64_t>(*expected, INT_MAX)) : 0, "Caching items");
		while (std::optional<DataItem> item = loader.next())
		{
			cacheOne(std::move(*item));
			task.incrementStep();
			if (task.wasCanceled())
				throw DataLoaderException("Caching was canceled");
		}
	}
} // namespace Quorvane::ML::CacheSupport
