/*
 * Pulls items from one source until a predicate accepts one and hands that item on, so a single
 * call may read many items or run the source to its end. The predicate is given directly, found in
 * a registry by key, or named in the properties, in which case configure() insists that one is
 * set.
 */
#include "ml/loaders/FilterDataLoader.h"

#include "host/core/Properties.h"
#include "host/core/StringUtils.h"
#include "host/core/Timer.h"

namespace Quorvane::ML
{
	namespace
	{
		const char* const kFilterDataLoaderCategory = "ML.FilterDataLoader";
	}

	FilterDataLoader::FilterDataLoader(std::unique_ptr<DataLoader> source, FilterFunction predicate, bool verbose)
	    : DataLoader("FilterDataLoader", std::move(source), verbose)
	    , m_predicate(std::move(predicate))
	{
		setOwnCardinality(Cardinality::Unknown);
	}

	FilterDataLoader::FilterDataLoader(std::unique_ptr<DataLoader> source, const std::string& filterFunctionKey, bool verbose)
	    : FilterDataLoader(std::move(source), FilterFunction(), verbose)
	{
		m_predicate = registeredFunction(filterFunctionRegistry(), filterFunctionKey, "filter needs a registered function");
	}

	FilterDataLoader::FilterDataLoader(std::vector<std::unique_ptr<DataLoader>> sources, const Properties& properties)
	    : DataLoader("FilterDataLoader", std::move(sources), false)
	{
		setOwnCardinality(Cardinality::Unknown);
		declareKey({"filter_function_key", "text", "", true, "", String::join(filterFunctionRegistry().availableItems(), ",")});
		configure(&properties);
	}

	void FilterDataLoader::configure(const Properties* p)
	{
		DataLoader::configure(p);
		std::string key;
		p->param("filter_function_key", key);
		// An empty key keeps a predicate that was set before. The factory's constructor comes here
		// with none set, so there the key is required.
		if (!key.empty())
			m_predicate = registeredFunction(filterFunctionRegistry(), key, "No registered filter function key: " + key);
		else if (!m_predicate)
			throw DataLoaderException("Missing parameter `filter_function_key`");
	}

	std::optional<DataItem> FilterDataLoader::next()
	{
		// Only the predicate and the hand-over are timed, not the source.
		Timer timer;
		timer.pause();
		std::optional<DataItem> result;
		DataLoader* source = singleUnderlyingLoader();
		// With items 3, 8, 5 and a predicate "above 4", the first call rejects 3 and returns 8,
		// and the second returns 5. When the source ends, the result stays empty.
		while (std::optional<DataItem> item = source->next())
		{
			timer.resume();
			if (m_predicate(*item))
			{
				result = std::move(item);
				break;
			}
			// Paused again before the loop condition asks the source for another item.
			timer.pause();
		}
		timer.resume();
		logNextTiming(kFilterDataLoaderCategory, timer);
		return result;
	}
} // namespace Quorvane::ML
