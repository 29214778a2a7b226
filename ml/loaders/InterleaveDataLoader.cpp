#include "ml/loaders/InterleaveDataLoader.h"

#include "host/core/ParamTraits.h"
#include "host/core/Properties.h"
#include "host/core/StringUtils.h"
#include "host/core/Timer.h"

#include <algorithm>

namespace Quorvane::ML
{
	namespace
	{
		const char* const kInterleaveDataLoaderCategory = "ML.InterleaveDataLoader";

		/// Whether Proportional moves on from a source: it has been used more, relative to its size, than the next one.
		bool movesOn(size_t pulls, uint64_t size, size_t nextPulls, uint64_t nextSize)
		{
			return float(pulls) / float(size) > float(nextPulls) / float(nextSize);
		}
	} // namespace

	InterleaveDataLoader::InterleaveDataLoader(std::vector<std::unique_ptr<DataLoader>> sources, InterleaveMode mode, ResetCriterion reset,
	                                           std::optional<unsigned long> epochSize, bool verbose)
	    : DataLoader("ML::InterleaveDataLoader", std::move(sources), verbose)
	    , m_mode(mode)
	    , m_reset(reset)
	{
		if (epochSize)
			m_epochSize.setValue(*epochSize);
		init();
	}

	InterleaveDataLoader::InterleaveDataLoader(std::vector<std::unique_ptr<DataLoader>> sources, const Properties& properties)
	    : DataLoader("ML::InterleaveDataLoader", std::move(sources), false)
	{
		declareKey({"mode", "enumeration", "", true, "", String::join(interleaveModeNames(), ",")});
		declareKey({"reset", "enumeration", "", true, "", String::join(resetCriterionNames(), ",")});
		configure(&properties);
		init();
	}

	void InterleaveDataLoader::configure(const Properties* p)
	{
		DataLoader::configure(p);
		std::string text;
		p->param("mode", text);
		m_mode = stringToInterleaveMode(text);
		if (m_mode == InterleaveMode::Unknown)
			throw DataLoaderException("Unknown InterleaveMode provided");
		text.clear();
		p->param("reset", text);
		m_reset = stringToResetCriterion(text);
		if (m_reset == ResetCriterion::Unknown)
			throw DataLoaderException("Unknown ResetCriterion provided");
	}

	void InterleaveDataLoader::init()
	{
		m_pulls.resize(sources().size(), 0);
		m_exhausted.resize(sources().size(), false);
		m_epochStartPulls = m_pulls;
		if (m_mode == InterleaveMode::Proportional)
			return;
		if (m_mode != InterleaveMode::Alternate)
			throw DataLoaderException("InterleaveMode is not valid");
		if (m_reset == ResetCriterion::Fixed && m_epochSize.value() == 0)
			throw DataLoaderException("BalanceFixed needs epoch_size to be set");
	}

	Properties InterleaveDataLoader::configuration() const
	{
		Properties p;
		DataLoader::configuration(&p);
		p.setParam("mode", interleaveModeToString(m_mode));
		p.setParamType("mode", PropertiesDetail::EnumString);
		p.setParamAttributes("mode", "values: 'Alternate,Proportional'");
		p.setParam("reset", resetCriterionToString(m_reset));
		p.setParamType("reset", PropertiesDetail::EnumString);
		p.setParamAttributes("reset", "values: 'Fixed,Smallest,Largest'");
		return p;
	}

	std::optional<DataItem> InterleaveDataLoader::pull(size_t index, Timer& timer)
	{
		++m_pulls[index];
		return nextPaused(*sources()[index], timer);
	}

	uint64_t InterleaveDataLoader::countableSize(size_t index, bool zeroAllowed) const
	{
		const std::optional<uint64_t> n = sources()[index]->size();
		if (!n || (*n == 0 && !zeroAllowed))
			throw DataLoaderException("Can't use Interleave with uncountable dataloaders");
		return *n;
	}

	std::optional<DataItem> InterleaveDataLoader::next()
	{
		Timer timer;
		const size_t n = sources().size();
		if (n == 0)
			throw DataLoaderException("No Pipeline set for InterleaveDataLoader");
		std::optional<DataItem> result;
		if (fixedEpochs())
		{
			if (m_epochCount == m_epochSize.value())
			{
				m_epochCount = 0;
				return std::nullopt;
			}
			++m_epochCount;
		}

		const size_t i = size_t(m_current);
		if (m_mode == InterleaveMode::Proportional)
		{
			// Both sizes are asked before the item is taken, so a failure takes nothing out of the source.
			const size_t j = (i + 1) % n;
			const uint64_t size = countableSize(i, false);
			const uint64_t nextSize = countableSize(j, true);
			result = pull(i, timer);
			if (movesOn(m_pulls[i], size, m_pulls[j], nextSize))
				m_current = j;
		}
		else
		{
			result = pull(i, timer);
			if (result)
				m_current = (i + 1) % n;
			else if (m_reset != ResetCriterion::Smallest)
			{
				sources()[i]->reset();
				m_exhausted[i] = true;
				m_pulls[i] = 0;
				const bool allDry = std::all_of(m_exhausted.begin(), m_exhausted.end(), [](bool dry) { return dry; });
				if (m_reset == ResetCriterion::Fixed || !allDry)
				{
					// A source that has nothing even right after its restart would be asked for ever: the epoch ends.
					result = pull(i, timer);
					if (result)
						m_current = (i + 1) % n;
					else if (fixedEpochs())
						m_epochCount = 0;
				}
			}
		}
		logNextTiming(kInterleaveDataLoaderCategory, timer);
		return result;
	}

	std::optional<uint64_t> InterleaveDataLoader::size() const
	{
		const size_t n = sources().size();
		if (n == 0)
			return 0;
		std::vector<uint64_t> sizes;
		for (const auto& source : sources())
		{
			const std::optional<uint64_t> s = source->size();
			if (!s)
				return fixedEpochs() ? std::optional<uint64_t>(m_epochSize.value()) : std::nullopt;
			sizes.push_back(*s);
		}
		const auto firstEmpty = std::find(sizes.begin(), sizes.end(), uint64_t(0));

		if (m_mode == InterleaveMode::Proportional)
		{
			// The epoch as next() plays it from the pull counts it began with; it ends at the first empty pull.
			std::vector<size_t> pulls = m_epochStartPulls;
			std::vector<uint64_t> left = sizes;
			uint64_t count = 0;
			for (size_t i = 0;;)
			{
				if (sizes[i] == 0)
					return std::nullopt; // next() refuses that source
				++pulls[i];
				if (left[i] == 0)
					return count;
				--left[i];
				++count;
				const size_t j = (i + 1) % n;
				if (movesOn(pulls[i], sizes[i], pulls[j], sizes[j]))
					i = j;
			}
		}
		if (m_mode != InterleaveMode::Alternate)
			return std::nullopt;
		switch (m_reset)
		{
		case ResetCriterion::Fixed:
			// A source that stays empty cuts the epochs short, how short depends on where they stand.
			return firstEmpty == sizes.end() ? std::optional<uint64_t>(m_epochSize.value()) : std::nullopt;
		case ResetCriterion::Smallest:
		{
			// Full rounds up to the smallest size, then the sources before the first smallest one give one more.
			const auto smallest = std::min_element(sizes.begin(), sizes.end());
			return *smallest * n + uint64_t(smallest - sizes.begin());
		}
		case ResetCriterion::Largest:
		{
			if (firstEmpty != sizes.end())
				return uint64_t(firstEmpty - sizes.begin());
			// Source i first runs dry at turn size_i · n + i; the epoch ends at the last of these turns, and
			// every turn before it gives an item.
			uint64_t last = 0;
			for (size_t i = 0; i < n; ++i)
				last = std::max<uint64_t>(last, sizes[i] * n + i);
			return last;
		}
		default:
			return std::nullopt;
		}
	}

	void InterleaveDataLoader::reset()
	{
		if (fixedEpochs())
			return;
		m_current = 0;
		for (const auto& source : sources())
			source->reset();
		std::fill(m_exhausted.begin(), m_exhausted.end(), false);
		m_epochStartPulls = m_pulls;
	}
} // namespace Quorvane::ML
