/*
 * Turns a stream of multi-frame items into a stream of single-frame ones. A source item is split
 * as a whole into a buffer, and next() hands out its parts in order until the buffer or the
 * num_items cap is used up, then reads the next source item. The cardinality is derived from the
 * cap, so it is set after the parameter.
 */
#include "ml/loaders/SplitDataLoader.h"

#include "host/core/Timer.h"

#include <algorithm>

namespace Quorvane::ML
{
	namespace
	{
		const char* const kSplitDataLoaderCategory = "ML.SplitDataLoader";
	}

	SplitDataLoader::SplitDataLoader(std::unique_ptr<DataLoader> source, int numItems, bool verbose)
	    : DataLoader("SplitDataLoader", std::move(source), verbose)
	{
		m_numItems.setValue(numItems);
		// How many items one source item gives depends on the data unless num_items caps it.
		setOwnCardinality(m_numItems.value() < 1 ? Cardinality::Unknown : Cardinality::Finite);
	}

	SplitDataLoader::SplitDataLoader(std::vector<std::unique_ptr<DataLoader>> sources, const Properties& properties)
	    : DataLoader("SplitDataLoader", std::move(sources), false)
	{
		configure(&properties);
		setOwnCardinality(m_numItems.value() < 1 ? Cardinality::Unknown : Cardinality::Finite);
	}

	std::optional<DataItem> SplitDataLoader::next()
	{
		Timer timer;
		std::optional<DataItem> result;
		// Worked out anew from the current split: with a cap of 3, an item of 5 parts gives 3 and
		// an item of 2 parts gives 2. A cap below 1 means no cap.
		const auto limit = [this]
		{ return m_numItems.value() >= 1 ? std::min<uint64_t>(uint64_t(m_numItems.value()), m_split.size()) : m_split.size(); };
		if (m_split.empty() || m_position >= limit())
		{
			// Cleared before the read, so that after an exception from the source or the split the
			// next call moves on to another source item instead of repeating old parts.
			m_split.clear();
			m_position = 0;
			std::optional<DataItem> item = nextPaused(*singleUnderlyingLoader(), timer);
			if (item)
			{
				// An item that gives nothing (no elements, or elements without frames) is broken, not the end of the epoch.
				m_split = DataItem::split(std::move(*item));
				if (m_split.empty())
					throw DataLoaderException("Cannot split a data item without elements.");
			}
		}
		if (!m_split.empty() && m_position < limit())
			result = std::move(m_split[m_position++]);
		logNextTiming(kSplitDataLoaderCategory, timer);
		return result;
	}

	// For 4 source items and a cap of 3 this is 12, the number handed out when every item splits
	// into at least 3 parts.
	std::optional<uint64_t> SplitDataLoader::size() const
	{
		const std::optional<uint64_t> n = singleUnderlyingLoader()->size();
		if (m_numItems.value() < 1 || !n)
			return std::nullopt;
		return *n * uint64_t(m_numItems.value());
	}

	void SplitDataLoader::reset()
	{
		m_position = 0;
		m_split.clear();
		singleUnderlyingLoader()->reset();
	}
} // namespace Quorvane::ML
