#pragma once

#include "host/imaging/Data.h"

#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

namespace Quorvane
{
	class SharedImageSet;
	class PointCloud;

	/// Whether data matches a kind filter. UNKNOWN (0) matches anything; IMAGE, VOLUME and IMAGECOLLECTION
	/// narrow image sets by the shape of their frames.
	bool dataMatchesKind(const Data& d, Data::Kind kind);

	/// An ordered list of host data that it does not own. Null entries are kept as given.
	class DataList
	{
	public:
		DataList() = default;
		DataList(std::initializer_list<Data*> data)
		    : m_data(data)
		{
		}
		explicit DataList(Data* d) { add(d); }
		explicit DataList(std::vector<Data*> data)
		    : m_data(std::move(data))
		{
		}

		void add(Data* d) { m_data.push_back(d); }
		void add(const DataList& other) { m_data.insert(m_data.end(), other.m_data.begin(), other.m_data.end()); }
		bool remove(const Data* d);
		void clear() { m_data.clear(); }

		int size() const { return static_cast<int>(m_data.size()); }
		bool empty() const { return m_data.empty(); }
		/// The entry at i, null when out of range.
		Data* get(int i) const { return (i >= 0 && i < size()) ? m_data[static_cast<size_t>(i)] : nullptr; }
		Data* operator[](int i) const { return get(i); }
		const std::vector<Data*>& data() const { return m_data; }
		std::vector<Data*>::const_iterator begin() const { return m_data.begin(); }
		std::vector<Data*>::const_iterator end() const { return m_data.end(); }

		/// Image sets matching the kind filter and modality (NA, i.e. 0, matches any), in list order.
		std::vector<SharedImageSet*> getImages(Data::Kind kind = Data::UNKNOWN, Data::Modality modality = Data::NA) const;
		/// The first of getImages, or null.
		SharedImageSet* getImage(Data::Kind kind = Data::UNKNOWN, Data::Modality modality = Data::NA) const;
		std::vector<PointCloud*> getPointClouds() const;
		/// Every entry of dynamic type T (or derived from it) that matches the kind filter, in list order.
		template <typename T = Data> std::vector<T*> getAll(Data::Kind kind = Data::UNKNOWN) const
		{
			std::vector<T*> out;
			for (Data* d : m_data)
				if (auto* t = dynamic_cast<T*>(d); t && dataMatchesKind(*d, kind))
					out.push_back(t);
			return out;
		}
		/// The first entry with the given name, or null.
		Data* findByName(const std::string& name) const;

		bool operator==(const DataList& o) const { return m_data == o.m_data; }

	private:
		std::vector<Data*> m_data;
	};

	/// An ordered list that owns its data. Data is taken out with the extract functions, which hand
	/// ownership to the caller and remove the entry.
	class OwningDataList
	{
	public:
		OwningDataList() = default;
		explicit OwningDataList(std::unique_ptr<Data> d) { add(std::move(d)); }
		OwningDataList(OwningDataList&&) noexcept = default;
		OwningDataList& operator=(OwningDataList&&) noexcept = default;
		OwningDataList(const OwningDataList&) = delete;
		OwningDataList& operator=(const OwningDataList&) = delete;
		~OwningDataList();

		/// Appends the data; null is ignored.
		void add(std::unique_ptr<Data> d);
		/// Appends every entry of another list, which is left empty.
		void add(OwningDataList&& other);
		/// Appends every entry of the list in order; the list is left empty.
		template <typename T> void addAll(std::vector<std::unique_ptr<T>>& items)
		{
			for (auto& item : items)
				add(std::move(item));
			items.clear();
		}
		/// A list that takes every item of `items`, leaving it empty: how an algorithm hands over its output.
		template <typename T> static OwningDataList taking(std::vector<std::unique_ptr<T>>& items)
		{
			OwningDataList out;
			out.addAll(items);
			return out;
		}

		int size() const { return static_cast<int>(m_data.size()); }
		bool empty() const { return m_data.empty(); }
		Data* get(int i) const { return (i >= 0 && i < size()) ? m_data[static_cast<size_t>(i)].get() : nullptr; }
		void clear() { m_data.clear(); }

		/// A non-owning view of the current entries; valid while they stay in this list.
		DataList dataListView() const;
		operator DataList() const { return dataListView(); }

		/// Takes the entry at i out of the list; null when out of range.
		std::unique_ptr<Data> extractItem(int i);
		/// Takes the given entry out of the list; null when it is not held here.
		std::unique_ptr<Data> extractItem(const Data* d);
		/// Takes the first entry with the given name out of the list; null when there is none.
		std::unique_ptr<Data> extractItem(const std::string& name);

		/// Takes out the first image set matching the kind filter and modality (0 matches any); null when none.
		std::unique_ptr<SharedImageSet> extractFirstImage(Data::Kind kind = Data::UNKNOWN, Data::Modality modality = Data::NA);
		/// Takes out every matching image set, in list order.
		std::vector<std::unique_ptr<SharedImageSet>> extractAllImages(Data::Kind kind = Data::UNKNOWN, Data::Modality modality = Data::NA);
		/// Takes out every entry matching the kind filter (0: all), in list order.
		std::vector<std::unique_ptr<Data>> extractAll(Data::Kind kind = Data::UNKNOWN);
		/// Takes out every entry of dynamic type T (or derived from it), in list order.
		template <typename T> std::vector<std::unique_ptr<T>> extractAllOfType()
		{
			std::vector<std::unique_ptr<T>> out;
			for (size_t i = 0; i < m_data.size();)
			{
				if (auto* t = dynamic_cast<T*>(m_data[i].get()))
				{
					m_data[i].release();
					out.emplace_back(t);
					m_data.erase(m_data.begin() + static_cast<std::ptrdiff_t>(i));
				}
				else
					++i;
			}
			return out;
		}
		/// Takes out the first entry of dynamic type T; null when none.
		template <typename T> std::unique_ptr<T> extractFirst()
		{
			for (size_t i = 0; i < m_data.size(); ++i)
				if (auto* t = dynamic_cast<T*>(m_data[i].get()))
				{
					m_data[i].release();
					m_data.erase(m_data.begin() + static_cast<std::ptrdiff_t>(i));
					return std::unique_ptr<T>(t);
				}
			return nullptr;
		}

	private:
		std::vector<std::unique_ptr<Data>> m_data;
	};
} // namespace Quorvane
