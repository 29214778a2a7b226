/*
 * Turns modality numbers into text, keeps the index bookkeeping of a selection and names the parts
 * of a compound. The text of one modality and the list of all names come from the same table. A
 * selection keeps its indices ascending and free of duplicates through every change here, while
 * the focus is a separate number that need not be among them.
 */
#include "host/imaging/Data.h"
#include "host/imaging/DataList.h"

#include "host/core/EnumText.h"

#include <algorithm>

namespace Quorvane
{
	namespace
	{
		const EnumText<Data::Modality>& modalities()
		{
			using D = Data;
			static const EnumText<Data::Modality> table("modality", {{D::NA, "NA"},
			                                                         {D::XRAY, "XRAY"},
			                                                         {D::ULTRASOUND, "ULTRASOUND"},
			                                                         {D::CT, "CT"},
			                                                         {D::MRI, "MRI"},
			                                                         {D::PET, "PET"},
			                                                         {D::SPECT, "SPECT"},
			                                                         {D::NM, "NM"},
			                                                         {D::LABEL, "LABEL"},
			                                                         {D::DISTANCE, "DISTANCE"},
			                                                         {D::OCT, "OCT"}});
			return table;
		}
	} // namespace

	std::string Data::modalityString(Modality m)
	{
		return modalities().toText(m, "NA");
	}

	std::vector<std::string> Data::modalityNames()
	{
		return modalities().listed();
	}

	bool Selection::isSelected(int i, NonePolicy policy) const
	{
		// The policy matters only for an empty selection; any explicit index makes the plain
		// lookup decide.
		if (!m_indices.empty())
			return isSelected(i);
		switch (policy)
		{
		case EmptyIsAll:
			return true;
		case EmptyIsFocus:
			return i == m_focus;
		case EmptyIsNone:
		default:
			return false;
		}
	}

	bool Selection::isSelected(int i) const
	{
		return std::find(m_indices.begin(), m_indices.end(), i) != m_indices.end();
	}

	void Selection::setSelected(int i, bool selected)
	{
		auto it = std::find(m_indices.begin(), m_indices.end(), i);
		if (selected && it == m_indices.end())
		{
			// upper_bound relies on the ascending order and preserves it: adding 4 to {1, 3, 7}
			// gives {1, 3, 4, 7}. The focus does not move.
			m_indices.insert(std::upper_bound(m_indices.begin(), m_indices.end(), i), i);
		}
		else if (!selected && it != m_indices.end())
			m_indices.erase(it);
	}

	void Selection::setSingle(int i)
	{
		m_indices = {i};
		m_focus = i;
	}

	void Selection::selectAll(int count)
	{
		m_indices.resize(static_cast<size_t>(std::max(0, count)));
		for (int i = 0; i < count; ++i)
			m_indices[static_cast<size_t>(i)] = i;
	}

	void Selection::clear()
	{
		// The focus survives, so EmptyIsFocus still has an element to answer with.
		m_indices.clear();
	}

	void Selection::removed(int i)
	{
		// Later elements move down by one: removing 3 from {1, 3, 5} leaves {1, 4}. A focus on i
		// itself keeps its number.
		std::vector<int> out;
		for (int k : m_indices)
			if (k != i)
				out.push_back(k > i ? k - 1 : k);
		m_indices = std::move(out);
		if (m_focus > i)
			--m_focus;
	}
	std::vector<std::string> CompoundData::childNames() const
	{
		std::vector<std::string> names;
		const DataList parts = children();
		// A null part yields an empty name, so that positions still line up with children().
		for (int i = 0; i < parts.size(); ++i)
			names.push_back(parts.get(i) ? parts.get(i)->name() : std::string());
		return names;
	}

	template class Signal<const Data*>;
	// deliver is a member template, which instantiating the class does not cover, so it is
	// instantiated separately.
	template void Signal<const Data*>::deliver<const Data*>(const Data*&);
	template class Signal<Data*>;
	template void Signal<Data*>::deliver<Data*>(Data*&);
} // namespace Quorvane
