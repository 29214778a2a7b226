/*
 * Filters, finds and hands over host data held in two kinds of list: one that only points to its
 * entries and one that owns them. Image queries on both share a single test that combines the
 * frame shape with the modality. In the owning list, extraction by position is the basic step for
 * the functions here: the other extract functions find an entry and then take it out by index.
 */
#include "host/imaging/DataList.h"

#include "host/imaging/PointCloud.h"
#include "host/imaging/SharedImageSet.h"

#include <algorithm>

namespace Quorvane
{
	bool dataMatchesKind(const Data& d, Data::Kind kind)
	{
		// An exact kind match is settled here, so only the frame-shape filters need the image set
		// below.
		if (kind == Data::UNKNOWN || d.kind() == kind)
			return true;
		const auto* set = dynamic_cast<const SharedImageSet*>(&d);
		if (!set || set->empty())
			return false;
		// One frame's dimension stands for the whole set. A set of three 2-D frames is an
		// IMAGECOLLECTION and not an IMAGE; a 3-D set is a VOLUME whatever its frame count.
		const int dim = set->get(-1)->descriptor().dimension();
		switch (kind)
		{
		case Data::IMAGE:
			return set->size() == 1 && dim <= 2;
		case Data::VOLUME:
			return dim == 3;
		case Data::IMAGECOLLECTION:
			return set->size() > 1 && dim <= 2;
		default:
			return false;
		}
	}

	namespace
	{
		bool imageMatches(const Data* d, Data::Kind kind, Data::Modality modality)
		{
			// The cast gives null for a null entry or for other data, so neither matches. Callers
			// rely on this check when they static_cast the entry afterwards.
			const auto* set = dynamic_cast<const SharedImageSet*>(d);
			return set && dataMatchesKind(*set, kind) && (modality == Data::NA || set->modality() == modality);
		}
	} // namespace

	bool DataList::remove(const Data* d)
	{
		// Removes only the first occurrence; the list may hold the same pointer more than once.
		auto it = std::find(m_data.begin(), m_data.end(), d);
		if (it == m_data.end())
			return false;
		m_data.erase(it);
		return true;
	}

	std::vector<SharedImageSet*> DataList::getImages(Data::Kind kind, Data::Modality modality) const
	{
		std::vector<SharedImageSet*> out;
		for (Data* d : m_data)
			if (imageMatches(d, kind, modality))
				out.push_back(static_cast<SharedImageSet*>(d));
		return out;
	}

	SharedImageSet* DataList::getImage(Data::Kind kind, Data::Modality modality) const
	{
		for (Data* d : m_data)
			if (imageMatches(d, kind, modality))
				return static_cast<SharedImageSet*>(d);
		return nullptr;
	}

	std::vector<PointCloud*> DataList::getPointClouds() const
	{
		return getAll<PointCloud>();
	}

	Data* DataList::findByName(const std::string& name) const
	{
		for (Data* d : m_data)
			if (d && d->name() == name)
				return d;
		return nullptr;
	}

	OwningDataList::~OwningDataList() = default;

	void OwningDataList::add(std::unique_ptr<Data> d)
	{
		// Dropping null here lets the searches by name and kind dereference entries without a
		// check.
		if (d)
			m_data.push_back(std::move(d));
	}

	void OwningDataList::add(OwningDataList&& other)
	{
		// Appending a list to itself would grow the vector while it is being iterated.
		if (&other == this)
			return;
		for (auto& d : other.m_data)
			m_data.push_back(std::move(d));
		// The moved-from pointers are null and must not remain as entries.
		other.m_data.clear();
	}

	DataList OwningDataList::dataListView() const
	{
		DataList view;
		for (const auto& d : m_data)
			view.add(d.get());
		return view;
	}

	std::unique_ptr<Data> OwningDataList::extractItem(int i)
	{
		if (i < 0 || i >= size())
			return nullptr;
		// Ownership is moved out before the erase, which would otherwise destroy the data. Later
		// entries move down by one index.
		auto out = std::move(m_data[static_cast<size_t>(i)]);
		m_data.erase(m_data.begin() + i);
		return out;
	}

	std::unique_ptr<Data> OwningDataList::extractItem(const Data* d)
	{
		for (int i = 0; i < size(); ++i)
			if (m_data[static_cast<size_t>(i)].get() == d)
				return extractItem(i);
		return nullptr;
	}

	std::unique_ptr<Data> OwningDataList::extractItem(const std::string& name)
	{
		for (int i = 0; i < size(); ++i)
			if (m_data[static_cast<size_t>(i)]->name() == name)
				return extractItem(i);
		return nullptr;
	}

	std::unique_ptr<SharedImageSet> OwningDataList::extractFirstImage(Data::Kind kind, Data::Modality modality)
	{
		for (int i = 0; i < size(); ++i)
			if (imageMatches(m_data[static_cast<size_t>(i)].get(), kind, modality))
				return std::unique_ptr<SharedImageSet>(static_cast<SharedImageSet*>(extractItem(i).release()));
		return nullptr;
	}

	std::vector<std::unique_ptr<SharedImageSet>> OwningDataList::extractAllImages(Data::Kind kind, Data::Modality modality)
	{
		std::vector<std::unique_ptr<SharedImageSet>> out;
		// The index advances only past entries that stay. After an extraction the next entry has
		// moved into position i, and incrementing would skip it.
		for (int i = 0; i < size();)
		{
			if (imageMatches(m_data[static_cast<size_t>(i)].get(), kind, modality))
				out.emplace_back(static_cast<SharedImageSet*>(extractItem(i).release()));
			else
				++i;
		}
		return out;
	}

	std::vector<std::unique_ptr<Data>> OwningDataList::extractAll(Data::Kind kind)
	{
		std::vector<std::unique_ptr<Data>> out;
		for (int i = 0; i < size();)
		{
			// With UNKNOWN every entry matches, so i stays 0 until the list is empty.
			if (dataMatchesKind(*m_data[static_cast<size_t>(i)], kind))
				out.push_back(extractItem(i));
			else
				++i;
		}
		return out;
	}
} // namespace Quorvane
