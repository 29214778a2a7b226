/*
 * Runs the two phases shared by caching loaders: a first pass that hands the source's items on
 * while storing copies, and later epochs that pick cached items by index. m_complete separates the
 * phases and switches size() and cardinality() from the source to the cache. Both phases advance
 * m_cursor, so rewind() must run between epochs to put it back to 0.
 */
#include "ml/loaders/CachingDataLoader.h"

#include "host/core/Log.h"
#include "host/core/Progress.h"
#include "host/core/Properties.h"

#include <algorithm>
#include <climits>

namespace Quorvane::ML
{
	namespace
	{
		/// Read by readGreedy() rather than by a parameter.
		ParameterDescription greedyKey()
		{
			return {"greedy", "bool", "", false, "", ""};
		}
	} // namespace

	CachingDataLoader::CachingDataLoader(std::string name, std::vector<std::unique_ptr<DataLoader>> sources, const char* infiniteError)
	    : DataLoader(std::move(name), std::move(sources), false)
	{
		// Declared before the subclass configures, so that ownKeys() counts "greedy" as known and
		// describe() lists it.
		declareKey(greedyKey());
		if (singleUnderlyingLoader()->cardinality() == Cardinality::Infinite)
			throw DataLoaderException(infiniteError);
	}

	CachingDataLoader::CachingDataLoader(std::string name, std::unique_ptr<DataLoader> source, bool verbose, const char* infiniteError)
	    : DataLoader(std::move(name), std::move(source), verbose)
	{
		declareKey(greedyKey());
		if (singleUnderlyingLoader()->cardinality() == Cardinality::Infinite)
			throw DataLoaderException(infiniteError);
	}

	std::optional<uint64_t> CachingDataLoader::size() const
	{
		if (m_complete)
			return cachedCount();
		return singleUnderlyingLoader()->size();
	}

	Cardinality CachingDataLoader::cardinality() const
	{
		if (m_complete)
			return Cardinality::Finite;
		return singleUnderlyingLoader()->cardinality();
	}

	void CachingDataLoader::readGreedy(const Properties& p, AdvancedParameter<bool, DataLoader>& lazy)
	{
		bool greedy = false;
		if (!p.param("greedy", greedy))
			return;
		QV_LOG_WARN("ML." + name(), "Using deprecated parameter '{}'. Please use: '{}' instead.", "greedy", lazy.name());
		lazy.setValue(!greedy);
	}

	void CachingDataLoader::requireFinite(const DataLoader& loader)
	{
		if (loader.cardinality() == Cardinality::Infinite)
			throw DataLoaderException("Cannot cache loader with an infinite size");
	}

	void CachingDataLoader::cacheAll(DataLoader& loader, const std::function<void(DataItem&&)>& cacheOne)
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

	uint64_t CachingDataLoader::takeIndex(bool shuffle)
	{
		// The cursor must stand below the cached count. With the order {2, 0, 1}, cursor 1 yields
		// item 0; while no order has been drawn yet, items come in cache order even with
		// `shuffle`.
		const uint64_t index = shuffle && !m_permutation.empty() ? m_permutation[m_cursor] : m_cursor;
		++m_cursor;
		return index;
	}

	std::optional<DataItem> CachingDataLoader::passThrough(DataLoader& source, Timer& timer, std::optional<uint64_t> count,
	                                                       const char* category, const std::function<void(DataItem&&)>& keep,
	                                                       const std::function<void()>& drop)
	{
		std::optional<DataItem> item = DataLoader::nextPaused(source, timer);
		if (item && !m_passBroken)
		{
			try
			{
				// The caller receives the original and may change it, so the cache keeps a deep
				// copy made beforehand.
				keep(item->clone(DataElement::CloneOptions::DeepCopy));
			}
			catch (const std::exception& e)
			{
				QV_LOG_ERROR(category, "The cache could not keep item {} ({}); it is filled again in the next epoch", m_cursor, e.what());
				drop();
				m_passBroken = true;
			}
		}
		if (item)
			++m_cursor;
		// With a `count` of 3, handing out the third item moves the cursor to 3 and completes the
		// cache at once, even if the consumer never asks for a fourth. A broken pass stays
		// incomplete, which makes rewind() start the fill again.
		if ((!item || (count && m_cursor == *count)) && !m_passBroken)
			m_complete = true;
		return item;
	}

	void CachingDataLoader::rewind(bool shuffle, const std::function<void()>& dropPartial)
	{
		m_cursor = 0;
		if (!m_complete)
		{
			// After a broken pass `drop` has already run, so this callback must cope with a cache
			// that holds nothing.
			dropPartial();
			m_passBroken = false;
		}
		else if (shuffle)
			m_permutation = permutedIndices(size_t(cachedCount()));
	}
} // namespace Quorvane::ML
