#pragma once

#include "ml/loaders/DataLoader.h"

#include <functional>

// What the memory and the disk cache share.
namespace Quorvane::ML::CacheSupport
{
	/// "greedy" is an old name of the caches' "lazy" that meant the opposite: a greedy cache fills at once.
	/// A readable value wins over "lazy" (as deprecated names do) and is logged as deprecated.
	void readGreedy(const Properties& p, AdvancedParameter<bool, DataLoader>& lazy, const std::string& loaderName);

	/// Passes every item of the loader, the loader's own object, to `cacheOne` until it runs dry, reporting
	/// through the loaders' progress. A cancel ends the loop with DataLoaderException "Caching was canceled".
	void cacheAll(DataLoader& loader, const std::function<void(DataItem&&)>& cacheOne);

	/// One call of a cache's first, lazy pass: the source's next item (the timer paused meanwhile), a deep copy
	/// of which goes to `keep`. A copy that cannot be kept does not cost the caller the item: the error is logged,
	/// `drop` discards what the pass kept, and `broken` is set, so the rest of the pass goes on uncached and the
	/// next epoch fills again.
	std::optional<DataItem> passThrough(DataLoader& source, Timer& timer, uint64_t index, bool& broken, const char* category,
	                                    const std::function<void(DataItem&&)>& keep, const std::function<void()>& drop);
} // namespace Quorvane::ML::CacheSupport
