/*
 * Builds batches by pulling items from one source and stacking them. next() looks at retained
 * items first: a batch whose stacking failed is tried again as it is, otherwise the carried
 * overlap items open the new batch and the source fills the rest. Once the source runs dry,
 * m_exhausted keeps next() from asking it again until reset(). size() derives the batch count from
 * the source's size by the same rules.
 */
#include "ml/loaders/BatchDataLoader.h"

#include "host/core/Log.h"
#include "host/core/Timer.h"

#include <cmath>

namespace Quorvane::ML
{
	namespace
	{
		const char* const kBatchDataLoaderCategory = "ML.BatchDataLoader";

		/// An item sharing the elements (and holding copies of the name and components) of another, so that a
		/// failed stack leaves the original as it was.
		DataItem view(const DataItem& item)
		{
			DataItem shallow = item.clone(DataElement::CloneOptions::EmptyCopy);
			shallow.elements() = item.elements();
			return shallow;
		}
	} // namespace

	BatchDataLoader::BatchDataLoader(std::unique_ptr<DataLoader> source, int batchSize, bool pad, int overlap, bool verbose)
	    : DataLoader("BatchDataLoader", std::move(source), verbose)
	{
		m_batchSize.setValue(batchSize);
		m_pad.setValue(pad);
		m_overlap.setValue(overlap);
		checkOverlap();
	}

	BatchDataLoader::BatchDataLoader(std::vector<std::unique_ptr<DataLoader>> sources, const Properties& properties)
	    : DataLoader("BatchDataLoader", std::move(sources), false)
	{
		configure(&properties);
	}

	void BatchDataLoader::configure(const Properties* p)
	{
		DataLoader::configure(p);
		checkOverlap();
	}

	void BatchDataLoader::checkOverlap()
	{
		// A batch size below 1 fails this check with any overlap: the fault is the size, so the message names it.
		if (m_batchSize.value() < 1)
			throw DataLoaderException("Overlap must be less than the batch size. Got batch_size " + std::to_string(m_batchSize.value()) +
			                          ": a batch holds at least 1 item");
		if (m_overlap.value() >= m_batchSize.value())
			throw DataLoaderException("Overlap must be less than the batch size.");
		if (m_overlap.value() < 0)
			throw DataLoaderException("Overlap must not be negative.");
		m_carried.reserve(size_t(m_overlap.value()));
	}

	std::optional<DataItem> BatchDataLoader::next()
	{
		const size_t b = size_t(m_batchSize.value());
		const size_t overlap = size_t(m_overlap.value());
		Timer timer;
		std::vector<DataItem> batch;
		if (!m_unstacked.empty())
			batch = std::move(m_unstacked);
		else
		{
			if (m_exhausted)
				return std::nullopt;
			batch = std::move(m_carried);
			// A moved-from vector is in an unspecified state, so it is cleared before it is filled
			// again.
			m_carried.clear();
			m_carried.reserve(overlap);
			DataLoader* source = singleUnderlyingLoader();
			size_t k = batch.size();
			while (k < b)
			{
				++k;
				if (logsTimings(kBatchDataLoaderCategory))
					Log::log(Log::Info, kBatchDataLoaderCategory,
					         "Generating element #" + std::to_string(k) + "/" + std::to_string(b) + " of the batch");
				std::optional<DataItem> item = nextPaused(*source, timer);
				if (!item)
				{
					m_exhausted = true;
					break;
				}
				batch.push_back(std::move(*item));
			}
			if (batch.empty())
				return std::nullopt;
			// Only the carried items are left: the previous batch already held them.
			if (batch.size() == overlap && m_exhausted)
				return std::nullopt;
			// Padding comes after the test for leftover items, so carried copies alone are never
			// padded into a batch. With batch_size 4, no overlap and only items 8 and 9 left, the
			// batch becomes 8, 9, 9, 9.
			if (batch.size() < b && m_pad.value())
				while (batch.size() < b)
					batch.push_back(batch.back().clone(DataElement::CloneOptions::DeepCopy));
			// With batch_size 4 and overlap 1, items 0 to 3 are followed by 3 to 6. The copies are
			// taken before stacking, so a retry of a failed batch neither carries them twice nor
			// draws from the source.
			if (batch.size() == b && overlap >= 1)
				for (size_t i = b - overlap; i < b; ++i)
					m_carried.push_back(batch[i].clone(DataElement::CloneOptions::DeepCopy));
		}

		std::vector<DataItem> views;
		views.reserve(batch.size());
		for (const DataItem& item : batch)
			views.push_back(view(item));
		std::optional<DataItem> stacked;
		try
		{
			stacked = DataItem::stack(std::move(views));
		}
		catch (...)
		{
			m_unstacked = std::move(batch);
			throw;
		}
		logNextTiming(kBatchDataLoaderCategory, timer);
		return stacked;
	}

	std::optional<uint64_t> BatchDataLoader::size() const
	{
		const std::optional<uint64_t> n = singleUnderlyingLoader()->size();
		if (!n)
			return std::nullopt;
		const uint64_t b = uint64_t(m_batchSize.value());
		const uint64_t overlap = uint64_t(m_overlap.value());
		// The first batch takes b items, each later one b - overlap new ones. With batch_size 4
		// and overlap 1, 10 items give ceil(6 / 3) + 1 = 3 batches and 11 items give 4.
		if (*n >= b)
			return uint64_t(std::ceil(double(*n - b) / double(b - overlap))) + 1;
		if (*n >= 1)
			return *n == overlap ? 0 : 1;
		return 0;
	}

	void BatchDataLoader::reset()
	{
		m_carried.clear();
		m_unstacked.clear();
		singleUnderlyingLoader()->reset();
		// Cleared last: if the source's reset throws, an exhausted loader stays exhausted.
		m_exhausted = false;
	}

	std::vector<DataItem> BatchDataLoader::takeUnstackedItems()
	{
		std::vector<DataItem> items = std::move(m_unstacked);
		// An empty m_unstacked is what lets next() move on; items already carried for the
		// following batch stay in place.
		m_unstacked.clear();
		return items;
	}
} // namespace Quorvane::ML
