#pragma once

#include "host/core/Log.h"
#include "host/core/Properties.h"
#include "host/imaging/DataComponent.h"

#include <fmt/core.h>

#include <vector>

namespace Quorvane::ML
{
	/// What reading one record block gave.
	enum class RecordRead
	{
		Read,   ///< the record is complete
		Skip,   ///< the block is damaged: leave it out and read on
		Stop    ///< the block is damaged: keep the records read so far and stop
	};

	/// The base of components that keep a list of records, saved as numbered blocks "<kBlockName> 1", "<kBlockName> 2", …
	/// Derived supplies its list (`records()`), `kBlockName`, `kMissingName` (the block's name in the message for a
	/// missing block), `kCategory`, and `writeRecord(record, block)` / `readRecord(block, number, record)`.
	template <typename Derived, typename Record> class RecordListComponent : public DataComponent<Derived>
	{
	public:
		void add(Record record) { list().push_back(std::move(record)); }
		void add(const std::vector<Record>& records) { list().insert(list().end(), records.begin(), records.end()); }

		bool operator==(const Derived& other) const { return list() == other.records(); }
		bool operator!=(const Derived& other) const { return !(*this == other); }

		void configuration(Properties* properties) const override
		{
			if (!properties)
				return;
			for (size_t i = 0; i < list().size(); ++i)
				Derived::writeRecord(list()[i], *properties->addSubProperties(fmt::format("{} {}", Derived::kBlockName, i + 1)));
		}

		void configure(const Properties* properties) override
		{
			if (!properties)
				return;
			list().clear();
			const size_t count = properties->numSubProperties();
			for (size_t j = 1; j <= count; ++j)
			{
				const Properties* block = properties->subProperties(fmt::format("{} {}", Derived::kBlockName, j));
				if (!block)
				{
					QV_LOG_ERROR(Derived::kCategory, "No info for {} {} found. Skipping.", Derived::kMissingName, j);
					continue;
				}
				Record record;
				const RecordRead read = Derived::readRecord(*block, j, record);
				if (read == RecordRead::Stop)
					return;
				if (read == RecordRead::Read)
					list().push_back(std::move(record));
			}
		}

		bool equals(const DataComponentBase& other) const override
		{
			const auto* o = dynamic_cast<const Derived*>(&other);
			return o && *this == *o;
		}

	private:
		std::vector<Record>& list() { return static_cast<Derived&>(*this).records(); }
		const std::vector<Record>& list() const { return static_cast<const Derived&>(*this).records(); }
	};
} // namespace Quorvane::ML
