#pragma once

#include "host/core/Signal.h"
#include "host/imaging/DataList.h"

#include <memory>
#include <string>
#include <vector>

namespace Quorvane
{
	/// The application's data (everything that is not an annotation), in the order it arrived. Data can be
	/// added under a group: a name shown with it and, optionally, a piece of data it belongs to.
	class DataModel
	{
	public:
		DataModel();
		~DataModel();
		DataModel(const DataModel&) = delete;
		DataModel& operator=(const DataModel&) = delete;

		/// Takes every entry of the list over; false (and nothing taken) for an empty list or a group that is
		/// not in this model.
		bool add(OwningDataList data, const std::string& groupName = "", Data* group = nullptr);
		/// Destroys the data; false when it is not in this model.
		bool remove(const Data* data);

		int size() const { return int(m_entries.size()); }
		Data* get(int i) const;
		bool contains(const Data* data) const;
		/// Every piece of data, in the order it arrived.
		DataList all() const;
		/// The group name the data was added with (empty when none or not in this model).
		std::string groupName(const Data* data) const;
		/// The data it was added under, or null.
		Data* group(const Data* data) const;

		/// Emitted after each accepted add, with the data added.
		Signal<const DataList&> signalDataAdded;

	private:
		struct Entry
		{
			std::unique_ptr<Data> data;
			std::string groupName;
			Data* group = nullptr;
		};
		const Entry* find(const Data* data) const;

		std::vector<Entry> m_entries;
	};
} // namespace Quorvane
