/*
 * Owns the application's data as a vector of entries, each with a group name and an optional
 * pointer to the data it belongs to. A group must already be in the model when data is added under
 * it, so it precedes its members, which the destructor relies on. Lookups compare addresses and
 * scan the entries in order.
 */
#include "host/gui/DataModel.h"

#include <algorithm>

namespace Quorvane
{
	DataModel::DataModel() = default;

	// Data added under a group goes before the group, in reverse order of arrival.
	DataModel::~DataModel()
	{
		while (!m_entries.empty())
			m_entries.pop_back();
	}

	bool DataModel::add(OwningDataList data, const std::string& groupName, Data* group)
	{
		if (data.size() == 0 || (group && !contains(group)))
			return false;
		DataList added;
		for (std::unique_ptr<Data>& d : data.extractAll())
		{
			if (!d)
				continue;
			// Noted before the move on the next line empties the pointer; the data itself stays at
			// this address.
			added.add(d.get());
			m_entries.push_back({std::move(d), groupName, group});
		}
		// Sent after the last entry is stored, so a receiver can already look up all of the new
		// data in the model.
		signalDataAdded.emitSignal(added);
		return true;
	}

	bool DataModel::remove(const Data* data)
	{
		const auto it = std::find_if(m_entries.begin(), m_entries.end(), [&](const Entry& e) { return e.data.get() == data; });
		if (!data || it == m_entries.end())
			return false;
		// What was added under it loses its group rather than keeping a dangling one.
		for (Entry& e : m_entries)
			if (e.group == data)
				e.group = nullptr;
		m_entries.erase(it);
		return true;
	}

	Data* DataModel::get(int i) const
	{
		// With 3 entries, 0 to 2 give data, while -1 and 3 give null.
		return i >= 0 && i < size() ? m_entries[size_t(i)].data.get() : nullptr;
	}

	const DataModel::Entry* DataModel::find(const Data* data) const
	{
		for (const Entry& e : m_entries)
			if (data && e.data.get() == data)
				return &e;
		return nullptr;
	}

	bool DataModel::contains(const Data* data) const
	{
		return find(data) != nullptr;
	}

	DataList DataModel::all() const
	{
		DataList out;
		for (const Entry& e : m_entries)
			out.add(e.data.get());
		return out;
	}

	std::string DataModel::groupName(const Data* data) const
	{
		const Entry* e = find(data);
		return e ? e->groupName : std::string();
	}

	Data* DataModel::group(const Data* data) const
	{
		const Entry* e = find(data);
		return e ? e->group : nullptr;
	}
} // namespace Quorvane
