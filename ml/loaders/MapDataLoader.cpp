/*
 * Applies a function to each item of one source, either directly in next() or ahead of time on a
 * thread pool. In parallel mode next() tops up a queue of tasks and then waits for the oldest one,
 * which keeps the source's order whichever task finishes first. The tasks use this object's
 * function, so reset() and the destructor wait for them through discardPending().
 */
#include "ml/loaders/MapDataLoader.h"

#include "host/core/Properties.h"
#include "host/core/StringUtils.h"
#include "host/core/Timer.h"

#include <algorithm>

namespace Quorvane::ML
{
	namespace
	{
		const char* const kMapDataLoaderCategory = "ML.MapDataLoader";
	}

	MapDataLoader::MapDataLoader(std::unique_ptr<DataLoader> source, MapFunction function, int numParallelCalls, bool verbose)
	    : DataLoader("MapDataLoader", std::move(source), verbose)
	    , m_numParallelCalls("num_parallel_calls", 0, this, ParamRequired::No)
	    , m_function(std::move(function))
	{
		m_numParallelCalls.setValue(numParallelCalls);
	}

	MapDataLoader::MapDataLoader(std::unique_ptr<DataLoader> source, const std::string& mapFunctionKey, int numParallelCalls, bool verbose)
	    : MapDataLoader(std::move(source), MapFunction(), numParallelCalls, verbose)
	{
		m_function = registeredFunction(mapFunctionRegistry(), mapFunctionKey, "map needs a registered function");
	}

	MapDataLoader::MapDataLoader(std::vector<std::unique_ptr<DataLoader>> sources, const Properties& properties)
	    : DataLoader("MapDataLoader", std::move(sources), false)
	    , m_numParallelCalls("num_parallel_calls", 0, this, ParamRequired::No)
	{
		declareKey({"map_function_key", "text", "", true, "", String::join(mapFunctionRegistry().availableItems(), ",")});
		configure(&properties);
	}

	MapDataLoader::~MapDataLoader()
	{
		discardPending();
	}

	void MapDataLoader::configure(const Properties* p)
	{
		DataLoader::configure(p);
		std::string key;
		p->param("map_function_key", key);
		if (!key.empty())
			m_function = registeredFunction(mapFunctionRegistry(), key, "No registered map function key: " + key);
		else if (!m_function)
			throw DataLoaderException("Could not properly configure MapDataLoader");
	}

	std::optional<DataItem> MapDataLoader::next()
	{
		Timer timer;
		DataLoader* source = singleUnderlyingLoader();
		std::optional<DataItem> result;
		const int parallel = m_numParallelCalls.value();
		// Items still in flight from a larger setting go first, so the order never changes with the setting.
		if (parallel < 2 && m_pending.empty())
		{
			result = nextPaused(*source, timer);
			if (result)
				m_function(*result);
		}
		else
		{
			// With a setting of 3, the first call starts items 1, 2 and 3 and returns 1; the
			// second starts item 4 and returns 2. A setting lowered below 2 starts nothing here
			// and only drains the queue.
			while (m_pending.size() < static_cast<size_t>(std::max(parallel, 0)) && !m_exhausted)
			{
				std::optional<DataItem> item = nextPaused(*source, timer);
				if (!item)
				{
					m_exhausted = true;
					break;
				}
				if (!m_workers || m_workers->numThreads() < parallel)
					m_workers = std::make_unique<Threading::ThreadPool>(parallel);
				// The task reads the loader's function when it runs; reset() and the destructor wait for it. The item
				// is mapped where it waits for its turn.
				auto mapped = std::make_shared<DataItem>(std::move(*item));
				Threading::TaskHandle task = m_workers->dispatch([this, mapped] { m_function(*mapped); });
				m_pending.push_back({std::move(task), std::move(mapped)});
			}
			if (!m_pending.empty())
			{
				// Taken off the queue before the wait: if the function threw, the error leaves
				// from wait() and the next call goes on with the following item.
				Pending oldest = std::move(m_pending.front());
				m_pending.pop_front();
				oldest.task.wait();
				result.emplace(std::move(*oldest.item));
			}
		}
		logNextTiming(kMapDataLoaderCategory, timer);
		return result;
	}

	std::optional<uint64_t> MapDataLoader::size() const
	{
		return singleUnderlyingLoader()->size();
	}

	void MapDataLoader::reset()
	{
		singleUnderlyingLoader()->reset();
		discardPending();
		// Without this, a loader that had reached the end in parallel mode would not fill its
		// queue again.
		m_exhausted = false;
	}

	void MapDataLoader::discardPending()
	{
		// Oldest first; each result or error is dropped with its task.
		while (!m_pending.empty())
		{
			// An error must not leave the loop: the remaining tasks still have to be waited for,
			// and the destructor calls this too.
			try
			{
				m_pending.front().task.wait();
			}
			catch (...)
			{
			}
			m_pending.pop_front();
		}
	}
} // namespace Quorvane::ML
