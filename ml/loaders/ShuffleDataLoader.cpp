/*
 * Two wrappers that hand on the items of one source loader in random order. The first works in
 * blocks: it reads items up to a limit, permutes their indices and hands the block out before it
 * reads again. The second keeps a pool and moves from filling to streaming to draining and back to
 * filling, drawing a random pool item for each one it gives out. In both, the parameters have to
 * be set before they are checked, and the seed together with all earlier draws decides the order.
 */
#include "ml/loaders/ShuffleDataLoader.h"

#include "host/core/Log.h"
#include "host/core/Timer.h"

#include <limits>
#include <numeric>

namespace Quorvane::ML
{
	namespace
	{
		const char* const ShuffleCategory = "ML.ShuffleDataLoader";
		const char* const RandomizeCategory = "ML.RandomizeDataLoader";

		/// A signed seed reaches the generator widened with its sign.
		uint64_t widened(int seed)
		{
			// Going through int64_t keeps the sign: -1 becomes 18446744073709551615, not
			// 4294967295.
			return uint64_t(int64_t(seed));
		}
	} // namespace

	ShuffleDataLoader::ShuffleDataLoader(std::unique_ptr<DataLoader> source, int shuffleBuffer, int seed, bool verbose)
	    : DataLoader("ShuffleDataLoader", std::move(source), verbose)
	{
		m_shuffleBuffer.setValue(shuffleBuffer);
		generator().reseed(widened(seed));
		checkSource();
	}

	ShuffleDataLoader::ShuffleDataLoader(std::vector<std::unique_ptr<DataLoader>> sources, const Properties& properties)
	    : DataLoader("ShuffleDataLoader", std::move(sources), false)
	{
		// The parameters are members of this class, built only after the base constructor has run,
		// so they are loaded here and not by the base.
		configure(&properties);
	}

	void ShuffleDataLoader::configure(const Properties* p)
	{
		DataLoader::configure(p);
		checkSource();
	}

	// Also derives m_limit, so it has to run after every change of the parameter; next() reads
	// only m_limit.
	void ShuffleDataLoader::checkSource()
	{
		const int buffer = m_shuffleBuffer.value();
		if (buffer < 0 && singleUnderlyingLoader()->cardinality() == Cardinality::Infinite)
			throw DataLoaderException(
			    "Cannot shuffle all items of infinite dataset, either set a shuffle_buffer to be shuffled, or use a finite set");
		// With the largest value as limit, the read loop in next() stops only when the source
		// ends.
		m_limit = buffer >= 0 ? uint64_t(buffer) : std::numeric_limits<uint64_t>::max();
	}

	// With a limit of 3 and 5 source items, the first block holds 3 and the fourth call reads a
	// block of 2. After those, m_position is 2, still below the limit, and the buffer is not
	// empty, so further calls give nothing and leave the source alone until reset().
	std::optional<DataItem> ShuffleDataLoader::next()
	{
		Timer timer;
		// Handing an item out leaves its slot, so the block keeps its length until the next one is read.
		if (m_buffer.empty() || m_position >= m_limit)
		{
			m_buffer.clear();
			m_permutation.clear();
			if (m_limit != 0)
			{
				DataLoader* source = singleUnderlyingLoader();
				while (m_buffer.size() < m_limit)
				{
					std::optional<DataItem> item = nextPaused(*source, timer);
					if (!item)
						break;
					m_buffer.push_back(std::move(*item));
				}
			}
			// The block may be shorter than the limit, so the hand-out below is bounded by this
			// count.
			m_count = m_buffer.size();
			m_permutation.resize(m_count);
			// The indices 0 to m_count - 1 are permuted instead of the items, which stay where
			// they were read.
			std::iota(m_permutation.begin(), m_permutation.end(), size_t(0));
			m_position = 0;
			permute(m_permutation);
		}
		std::optional<DataItem> result;
		if (m_position < m_count)
			result = std::move(m_buffer[m_permutation[m_position++]]);
		logNextTiming(ShuffleCategory, timer);
		return result;
	}

	std::optional<uint64_t> ShuffleDataLoader::size() const
	{
		return singleUnderlyingLoader()->size();
	}

	// Items of the current block not yet handed out are dropped; the empty buffer makes the
	// following next() read a new block.
	void ShuffleDataLoader::reset()
	{
		m_position = 0;
		m_buffer.clear();
		m_permutation.clear();
		singleUnderlyingLoader()->reset();
	}

	RandomizeDataLoader::RandomizeDataLoader(std::unique_ptr<DataLoader> source, int bufferSize, int seed, bool verbose)
	    : DataLoader("RandomizeDataLoader", std::move(source), verbose)
	{
		m_bufferSize.setValue(bufferSize);
		setOwnCardinality(singleUnderlyingLoader()->cardinality());
		generator().reseed(widened(seed));
		checkBufferSize();
	}

	RandomizeDataLoader::RandomizeDataLoader(std::vector<std::unique_ptr<DataLoader>> sources, const Properties& properties)
	    : DataLoader("RandomizeDataLoader", std::move(sources), false)
	{
		configure(&properties);
	}

	void RandomizeDataLoader::configure(const Properties* p)
	{
		DataLoader::configure(p);
		checkBufferSize();
	}

	// Runs before anything uses the size: a negative value cast to size_t would ask reserve() for
	// an enormous buffer, and a size of 0 would leave drawIndex() nothing to draw from.
	void RandomizeDataLoader::checkBufferSize()
	{
		if (m_bufferSize.value() <= 0)
			throw DataLoaderException("Buffer size must be positive, got: " + std::to_string(m_bufferSize.value()));
		m_buffer.reserve(size_t(m_bufferSize.value()));
	}

	void RandomizeDataLoader::logState(const std::string& text) const
	{
		if (logsTimings(RandomizeCategory))
			Log::log(Log::Info, RandomizeCategory, text);
	}

	// The buffer must hold at least one item, since size() - 1 wraps around at 0. Streaming starts
	// only with a full buffer of 1 or more, and draining tests for empty first.
	size_t RandomizeDataLoader::drawIndex()
	{
		return size_t(generator().getUniformInteger<unsigned long>(0, m_buffer.size() - 1));
	}

	// Removes in constant time by moving the last item into the gap: taking index 1 of a, b, c, d
	// leaves a, d, c. The order changes, which does no harm as draws are random.
	DataItem RandomizeDataLoader::takeAt(size_t index)
	{
		DataItem item = std::move(m_buffer[index]);
		// When the taken item is the last one there is no gap to fill, and the move would assign
		// the item to itself.
		if (index + 1 != m_buffer.size())
			m_buffer[index] = std::move(m_buffer.back());
		m_buffer.pop_back();
		return item;
	}

	// Always leaves the Filling state unless the source throws; in that case the items read so far
	// stay and the next call goes on from there.
	void RandomizeDataLoader::fill()
	{
		DataLoader* source = singleUnderlyingLoader();
		while (m_buffer.size() < size_t(m_bufferSize.value()))
		{
			std::optional<DataItem> item = source->next();
			if (!item)
			{
				m_state = State::Draining;
				logState("Source exhausted during fill, transitioning to draining with " + std::to_string(m_buffer.size()) + " items");
				return;
			}
			m_buffer.push_back(std::move(*item));
		}
		m_state = State::Streaming;
		logState("Buffer filled with " + std::to_string(m_buffer.size()) + " items, transitioning to streaming");
	}

	std::optional<DataItem> RandomizeDataLoader::next()
	{
		Timer timer;
		std::optional<DataItem> result;
		switch (m_state)
		{
		case State::Filling:
			fill();
			// Recurses one level only, because fill() has just switched to Streaming or Draining.
			return next();
		case State::Streaming:
		{
			// The source is asked first, so that an item is never taken out of the buffer by a call that fails.
			std::optional<DataItem> item = singleUnderlyingLoader()->next();
			// Drawn before the branch, so a streaming call uses one draw whether or not the source
			// still had an item. With a buffer of 1 the index is always 0 and the source order is
			// kept.
			const size_t j = drawIndex();
			if (item)
			{
				result = std::move(m_buffer[j]);
				m_buffer[j] = std::move(*item);
			}
			else
			{
				result = takeAt(j);
				m_state = State::Draining;
				logState("Source exhausted, transitioning to draining with " + std::to_string(m_buffer.size()) + " items remaining");
			}
			break;
		}
		case State::Draining:
			// The call that finds the buffer empty reports the end and arms the loader again: the
			// one after it starts to fill from the source. An empty source gets here straight from
			// fill().
			if (m_buffer.empty())
				m_state = State::Filling;
			else
			{
				result = takeAt(drawIndex());
				logState("Draining: " + std::to_string(m_buffer.size()) + " items remaining");
			}
			break;
		}
		logNextTiming(RandomizeCategory, timer);
		return result;
	}

	std::optional<uint64_t> RandomizeDataLoader::size() const
	{
		return singleUnderlyingLoader()->size();
	}

	void RandomizeDataLoader::reset()
	{
		m_state = State::Filling;
		m_buffer.clear();
		singleUnderlyingLoader()->reset();
	}
} // namespace Quorvane::ML
