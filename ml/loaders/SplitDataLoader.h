#pragma once

#include "ml/loaders/DataLoader.h"

namespace Quorvane::ML
{
	/// Splits every item of its single source into single-frame items and hands them on one by one; with
	/// "num_items" of 1 or more only that many of each source item (the rest is dropped).
	class SplitDataLoader : public DataLoader
	{
	public:
		SplitDataLoader(std::unique_ptr<DataLoader> source, int numItems = -1, bool verbose = false);
		/// The factory's constructor.
		SplitDataLoader(std::vector<std::unique_ptr<DataLoader>> sources, const Properties& properties);

		/// The next single-frame item; nothing when the source gives none. A source item without elements
		/// throws DataLoaderException: it is a broken item, not the end of the epoch.
		std::optional<DataItem> next() override;
		/// The source's size times num_items when num_items is at least 1; otherwise not known.
		std::optional<uint64_t> size() const override;
		void reset() override;

	private:
		AdvancedParameter<int, DataLoader> m_numItems{"num_items", -1, this, ParamRequired::No};
		std::vector<DataItem> m_split;
		uint64_t m_position = 0;
	};
} // namespace Quorvane::ML
