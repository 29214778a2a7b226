#pragma once

#include "ml/loaders/DataLoader.h"

namespace Quorvane::ML
{
	/// Passes on only the items of its single source for which the predicate is true. How many pass is not
	/// known in advance: the cardinality is at least unknown and size() is always empty.
	class FilterDataLoader : public DataLoader
	{
	public:
		/// The predicate may be empty; next() then throws std::bad_function_call.
		FilterDataLoader(std::unique_ptr<DataLoader> source, FilterFunction predicate, bool verbose = false);
		/// The predicate registered under the name; an unknown name throws DataLoaderException
		/// "filter needs a registered function".
		FilterDataLoader(std::unique_ptr<DataLoader> source, const std::string& filterFunctionKey, bool verbose = false);
		/// The factory's constructor: "filter_function_key".
		FilterDataLoader(std::vector<std::unique_ptr<DataLoader>> sources, const Properties& properties);

		/// A non-empty "filter_function_key" replaces the predicate (unknown: "No registered filter function key: "
		/// + name); without one a predicate must already be set ("Missing parameter `filter_function_key`").
		void configure(const Properties* p) override;

		void setFunction(FilterFunction predicate) { m_predicate = std::move(predicate); }

		/// The next passing item of the source, in source order; a predicate that rejects everything makes one
		/// call consume the whole source.
		std::optional<DataItem> next() override;
		std::optional<uint64_t> size() const override { return std::nullopt; }

	private:
		FilterFunction m_predicate;
	};
} // namespace Quorvane::ML
