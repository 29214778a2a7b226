#pragma once

#include "ml/loaders/DataLoader.h"

#include <functional>

namespace Quorvane::ML
{
	/// What the memory and the disk cache share: the epoch's cursor and order over the cached items, the first,
	/// lazy pass that passes the source's items through while caching copies, and the fill from a whole loader.
	/// A subclass says how many items it holds, how it keeps one and how it serves one.
	class CachingDataLoader : public DataLoader
	{
	public:
		/// The number of cached items once the cache is complete, the source's size before.
		std::optional<uint64_t> size() const override;
		Cardinality cardinality() const override;

		bool complete() const { return m_complete; }

	protected:
		/// `infiniteError` is thrown when the source never runs out.
		CachingDataLoader(std::string name, std::vector<std::unique_ptr<DataLoader>> sources, const char* infiniteError);
		CachingDataLoader(std::string name, std::unique_ptr<DataLoader> source, bool verbose, const char* infiniteError);

		virtual uint64_t cachedCount() const = 0;

		/// "greedy" is an old name of the caches' "lazy" that meant the opposite: a greedy cache fills at once.
		/// A readable value wins over "lazy" (as deprecated names do) and is logged as deprecated.
		void readGreedy(const Properties& p, AdvancedParameter<bool, DataLoader>& lazy);

		/// DataLoaderException "Cannot cache loader with an infinite size" for a loader that never runs out.
		static void requireFinite(const DataLoader& loader);
		/// Passes every item of the loader, the loader's own object, to `cacheOne` until it runs dry, reporting
		/// through the loaders' progress. A cancel ends the loop with DataLoaderException "Caching was canceled".
		static void cacheAll(DataLoader& loader, const std::function<void(DataItem&&)>& cacheOne);

		/// The cached item the cursor stands at, in the drawn order with `shuffle`; moves the cursor on.
		uint64_t takeIndex(bool shuffle);

		/// One call of the first, lazy pass: the source's next item (the timer paused meanwhile), a deep copy of
		/// which goes to `keep`. A copy that cannot be kept does not cost the caller the item: the error is
		/// logged, `drop` discards what the pass kept, and the rest of the pass goes on uncached so that the next
		/// epoch fills again. The pass completes the cache when it ends unbroken (nothing more, or `count` items).
		std::optional<DataItem> passThrough(DataLoader& source, Timer& timer, std::optional<uint64_t> count, const char* category,
		                                    const std::function<void(DataItem&&)>& keep, const std::function<void()>& drop);

		/// Starts the next epoch: an incomplete first pass is dropped by `dropPartial` and starts again, a
		/// complete cache with `shuffle` draws a new order.
		void rewind(bool shuffle, const std::function<void()>& dropPartial);

		uint64_t m_cursor = 0;
		bool m_complete = false;
		/// The first pass could not cache an item: it goes on uncached and the next epoch fills again.
		bool m_passBroken = false;
		std::vector<uint64_t> m_permutation;
	};
} // namespace Quorvane::ML
