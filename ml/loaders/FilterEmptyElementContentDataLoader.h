#pragma once

#include "ml/loaders/FilterDataLoader.h"

namespace Quorvane::ML
{
	/// Drops every item in which one of the listed fields holds an empty image set (image or vector element),
	/// an empty box set or an empty keypoint set (no frame). Fields an item lacks are skipped. It puts a
	/// FilterDataLoader running this check between itself and its source.
	///
	/// Key: "apply_to" (list of field names, default none: every item passes).
	class FilterEmptyElementContentDataLoader : public DataLoader
	{
	public:
		FilterEmptyElementContentDataLoader(std::unique_ptr<DataLoader> source, const std::vector<std::string>& applyTo,
		                                    bool verbose = false);
		/// The factory's constructor; the one source is wrapped into the inner filter.
		FilterEmptyElementContentDataLoader(std::vector<std::unique_ptr<DataLoader>> sources, const Properties& properties);

		/// "apply_to", when present, replaces the field list.
		void configure(const Properties* p) override;
		/// Installs the check as the inner filter's predicate (the constructors do).
		void init();

		std::optional<DataItem> next() override;
		std::optional<uint64_t> size() const override;

		const std::vector<std::string>& applyTo() const { return m_applyTo; }

	private:
		bool check(const DataItem& item) const;

		std::vector<std::string> m_applyTo;
	};
} // namespace Quorvane::ML
