/*
 * Keeps processing histories, each an ordered list of steps with the settings they ran with, and
 * converts them to and from nested property blocks. Recording a step extends every history at
 * once, while the += operators leave existing histories alone and append new ones. configure reads
 * back the two-level layout that configuration writes.
 */
#include "ml/components/ProcessingRecordComponent.h"


#include <stdexcept>

namespace Quorvane::ML
{
	bool ProcessingRecordComponent::Entry::operator==(const Entry& other) const
	{
		return name == other.name && properties.compareWith(other.properties, Properties::CompareAll);
	}

	ProcessingRecordComponent::ProcessingRecordComponent(std::vector<Record> records)
	    : m_records(std::move(records))
	{
	}

	ProcessingRecordComponent::Record ProcessingRecordComponent::operator[](int index) const
	{
		// Negative indices are rejected before the cast below, which would turn -1 into a huge
		// size_t.
		if (index < 0 || index >= static_cast<int>(m_records.size()))
			throw std::out_of_range("ProcessingRecordComponent: record index out of range");
		return m_records[static_cast<size_t>(index)];
	}

	void ProcessingRecordComponent::recordProcessing(const std::string& name, const Properties& properties)
	{
		// The copy is made before any list grows, so it holds even if properties refers to an
		// entry inside m_records that push_back relocates.
		const Entry entry{name, properties};
		if (m_records.empty())
			m_records.emplace_back();
		for (Record& record : m_records)
			record.push_back(entry);
	}

	ProcessingRecordComponent ProcessingRecordComponent::operator+(const ProcessingRecordComponent& other) const
	{
		ProcessingRecordComponent result(*this);
		result += other;
		return result;
	}

	ProcessingRecordComponent ProcessingRecordComponent::operator+(const Record& entries) const
	{
		ProcessingRecordComponent result(*this);
		result += entries;
		return result;
	}

	ProcessingRecordComponent& ProcessingRecordComponent::operator+=(const ProcessingRecordComponent& other)
	{
		// Copy first: other may be this very component.
		const std::vector<Record> appended = other.m_records;
		m_records.insert(m_records.end(), appended.begin(), appended.end());
		return *this;
	}

	ProcessingRecordComponent& ProcessingRecordComponent::operator+=(const Record& entries)
	{
		// The entries become a history of their own; they do not extend the last one.
		m_records.push_back(entries);
		return *this;
	}

	void ProcessingRecordComponent::configure(const Properties* properties)
	{
		if (!properties)
			return;
		// Built aside and moved in at the end, so the old histories are replaced rather than added
		// to. Lists are taken in block order; their names "0", "1" are not parsed.
		std::vector<Record> records;
		for (const Properties* list : properties->subProperties())
		{
			Record record;
			for (const Properties* step : list->subProperties())
			{
				// The block name is the entry's name; the recorded configuration itself was unnamed.
				Entry entry{step->name(), *step};
				entry.properties.setName({});
				record.push_back(std::move(entry));
			}
			records.push_back(std::move(record));
		}
		m_records = std::move(records);
	}

	void ProcessingRecordComponent::configuration(Properties* properties) const
	{
		if (!properties)
			return;
		for (size_t i = 0; i < m_records.size(); ++i)
		{
			Properties* list = properties->addSubProperties(std::to_string(i));
			for (const Entry& entry : m_records[i])
			{
				Properties* step = list->addSubProperties(entry.name);
				step->copyFrom(entry.properties);
				// Named again after the copy, so the block carries the entry's name whatever
				// copyFrom brought along; configure takes the name from here.
				step->setName(entry.name);
			}
		}
	}

	bool ProcessingRecordComponent::assign(const DataComponentBase& other)
	{
		const auto* record = dynamic_cast<const ProcessingRecordComponent*>(&other);
		if (!record)
			return false;
		if (record != this)
			m_records = record->m_records;
		return true;
	}

	bool ProcessingRecordComponent::equals(const DataComponentBase& other) const
	{
		const auto* record = dynamic_cast<const ProcessingRecordComponent*>(&other);
		return record && *this == *record;
	}
} // namespace Quorvane::ML
