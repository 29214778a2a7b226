#pragma once

#include "host/core/Properties.h"
#include "host/imaging/DataComponent.h"

#include <string>
#include <vector>

namespace Quorvane::ML
{

	/// Which operations were applied to a piece of data, each with the configuration it ran with. Saved with
	/// the data. Each record list is one processing history; combining components concatenates histories.
	class ProcessingRecordComponent : public DataComponent<ProcessingRecordComponent>
	{
	public:
		/// One applied step.
		struct Entry
		{
			std::string name;
			Properties properties;

			bool operator==(const Entry& other) const;
			bool operator!=(const Entry& other) const { return !(*this == other); }
		};
		using Record = std::vector<Entry>;

		explicit ProcessingRecordComponent(std::vector<Record> records = {});

		const std::vector<Record>& records() const { return m_records; }
		/// A copy of the record list at the index (0 to size - 1).
		Record operator[](int index) const;

		/// Appends the step to every record list, making a first one when there is none.
		void recordProcessing(const std::string& name, const Properties& properties);

		bool operator==(const ProcessingRecordComponent& other) const { return m_records == other.m_records; }
		bool operator!=(const ProcessingRecordComponent& other) const { return !(*this == other); }
		ProcessingRecordComponent operator+(const ProcessingRecordComponent& other) const;
		ProcessingRecordComponent operator+(const Record& entries) const;
		ProcessingRecordComponent& operator+=(const ProcessingRecordComponent& other);
		ProcessingRecordComponent& operator+=(const Record& entries);

		/// Blocks "0", "1", ... (one per record list), each holding one sub-block per entry named after it.
		void configure(const Properties* properties) override;
		void configuration(Properties* properties) const override;
		std::string id() const override { return "ProcessingRecordComponent"; }
		bool assign(const DataComponentBase& other) override;
		bool equals(const DataComponentBase& other) const override;

	private:
		std::vector<Record> m_records;
	};
} // namespace Quorvane::ML
