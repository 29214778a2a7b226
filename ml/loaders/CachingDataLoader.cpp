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
		Progress::Task task(LoaderProgressScope::current(), expected ? int(std::min<uint64_t>(*expected, INT_MAX)) : 0, "Caching items");
		while (std::optional<DataItem> item = loader.next())
		{
			cacheOne(std::move(*item));
			task.incrementStep();
			if (task.wasCanceled())
				throw DataLoaderException("Caching was canceled");
		}
	}

	std::optional<DataItem> passThrough(DataLoader& source, Timer& timer, uint64_t index, bool& broken, const char* category,
	                                    const std::function<void(DataItem&&)>& keep, const std::function<void()>& drop)
	{
		std::optional<DataItem> item = DataLoader::nextPaused(source, timer);
		if (!item || broken)
			return item;
		try
		{
			keep(item->clone(DataElement::CloneOptions::DeepCopy));
		}
		catch (const std::exception& e)
		{
			QV_LOG_ERROR(category, "The cache could not keep item {} ({}); it is filled again in the next epoch", index, e.what());
			drop();
			broken = true;
		}
		return item;
	}
} // namespace Quorvane::ML::CacheSupport
