#include "ml/loaders/RepeatDataLoader.h"

#include "host/core/Timer.h"

#include <algorithm>
#include <climits>

namespace Quorvane::ML
{
	namespace
	{
		const char* const kRepeatDataLoaderCategory = "ML.RepeatDataLoader";

		/// A negative count stands for without end, which no consumer reaches.
		uint64_t effective(int count)
		{
			return std::min<uint64_t>(uint64_t(uint32_t(count)), uint64_t(INT_MAX));
		}
	} // namespace

	RepeatDataLoader::RepeatDataLoader(std::unique_ptr<DataLoader> source, int numEpochRepetitions, int numItemRepetitions, bool verbose)
	    : DataLoader("RepeatDataLoader", std::move(source), verbose)
	{
		connectCardinality();
		m_numEpochRepetitions.setValue(numEpochRepetitions);
		m_numItemRepetitions.setValue(numItemRepetitions);
		updateCardinality();
	}

	RepeatDataLoader::RepeatDataLoader(std::vector<std::unique_ptr<DataLoader>> sources, const Properties& properties)
	    : DataLoader("RepeatDataLoader", std::move(sources), false)
	{
		connectCardinality();
		updateCardinality();
		configure(&properties);
	}

	void RepeatDataLoader::connectCardinality()
	{
		m_numEpochRepetitions.signalValueChanged.connect([this] { updateCardinality(); }, this);
		m_numItemRepetitions.signalValueChanged.connect([this] { updateCardinality(); }, this);
	}

	void RepeatDataLoader::updateCardinality()
	{
		const bool endless = m_numEpochRepetitions.value() < 0 || m_numItemRepetitions.value() < 0;
		setOwnCardinality(endless ? Cardinality::Infinite : Cardinality::Finite);
	}

	std::optional<DataItem> RepeatDataLoader::next()
	{
		Timer timer;
		const uint64_t epochs = effective(m_numEpochRepetitions.value());
		const uint64_t repetitions = effective(m_numItemRepetitions.value());
		std::optional<DataItem> result;
		if (repetitions > 1 && m_itemCount < repetitions && m_cached)
		{
			// The last repetition takes the kept copy itself: no one else holds it.
			if (m_itemCount + 1 == repetitions)
			{
				result = std::move(m_cached);
				m_cached.reset();
			}
			else
				result = m_cached->clone(DataElement::CloneOptions::DeepCopy);
		}
		else
		{
			m_itemCount = 0;
			DataLoader* source = singleUnderlyingLoader();
			result = nextPaused(*source, timer);
			if (!result && m_epoch < epochs)
			{
				// The restart happens within the call that finds the source dry, so the passes form one stream.
				source->reset();
				result = nextPaused(*source, timer);
				++m_epoch;
			}
			if (repetitions > 1)
			{
				if (result)
					m_cached = result->clone(DataElement::CloneOptions::DeepCopy);
				else
					m_cached.reset();
			}
		}
		++m_itemCount;
		logNextTiming(kRepeatDataLoaderCategory, timer);
		return result;
	}

	std::optional<uint64_t> RepeatDataLoader::size() const
	{
		if (cardinality() != Cardinality::Finite)
			return std::nullopt;
		const std::optional<uint64_t> n = singleUnderlyingLoader()->size();
		if (!n)
			return std::nullopt;
		// next() runs a count of 0 like 1 (one pass, each item once), so the size counts it the same way.
		const auto passes = [](int count) { return uint64_t(std::max(count, 1)); };
		return passes(m_numEpochRepetitions.value()) * passes(m_numItemRepetitions.value()) * *n;
	}

	void RepeatDataLoader::reset()
	{
		m_epoch = 1;
		m_cached.reset();
		singleUnderlyingLoader()->reset();
	}
} // namespace Quorvane::ML
