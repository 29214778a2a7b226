/*
 * Compares, copies and stores the components attached to one data object. Adding goes through a
 * single function that keeps one component per dynamic type, and copying a list feeds clones of
 * the other list through it. Appending, erasing, clearing and swapping emit signalChanged once the
 * list is already in its new state.
 */
#include "host/imaging/DataComponent.h"

#include <algorithm>

namespace Quorvane
{
	bool DataComponentBase::equals(const DataComponentBase& other) const
	{
		// Different types are unequal even if they would write the same configuration.
		if (typeid(*this) != typeid(other))
			return false;
		Properties a, b;
		configuration(&a);
		other.configuration(&b);
		return a.compareWith(b, Properties::CompareAll);
	}

	DataComponentList::DataComponentList(const DataComponentList& other)
	{
		assign(other);
	}

	DataComponentList& DataComponentList::operator=(const DataComponentList& other)
	{
		if (this != &other)
		{
			// Emptied directly, without a signal; each clone appended afterwards emits one.
			m_components.clear();
			assign(other);
		}
		return *this;
	}

	DataComponentBase* DataComponentList::getById(const std::string& id) const
	{
		for (const auto& c : m_components)
			if (c->id() == id)
				return c.get();
		return nullptr;
	}

	DataComponentBase* DataComponentList::add(std::unique_ptr<DataComponentBase> c)
	{
		if (!c)
			return nullptr;
		for (const auto& existing : m_components)
			if (typeid(*existing) == typeid(*c))
			{
				// The stored object keeps its address, so pointers to it stay valid; the passed
				// component is destroyed on return, and signalChanged is not emitted.
				existing->assign(*c);
				return existing.get();
			}
		m_components.push_back(std::move(c));
		DataComponentBase* stored = m_components.back().get();
		signalChanged.emitSignal();
		return stored;
	}

	void DataComponentList::assign(const DataComponentList& other)
	{
		if (this == &other)
			return;
		for (const auto& c : other.m_components)
			add(c->clone());
	}

	bool DataComponentList::erase(const DataComponentBase* c)
	{
		// Matches by address, not by content. The component is destroyed, so c must not be
		// dereferenced after a successful call.
		auto it = std::find_if(m_components.begin(), m_components.end(), [c](const auto& p) { return p.get() == c; });
		if (!c || it == m_components.end())
			return false;
		m_components.erase(it);
		signalChanged.emitSignal();
		return true;
	}

	void DataComponentList::clear()
	{
		if (m_components.empty())
			return;
		m_components.clear();
		signalChanged.emitSignal();
	}

	void DataComponentList::swap(DataComponentList& other)
	{
		if (this == &other)
			return;
		m_components.swap(other.m_components);
		signalChanged.emitSignal();
		other.signalChanged.emitSignal();
	}

	std::vector<DataComponentBase*> DataComponentList::components() const
	{
		std::vector<DataComponentBase*> out;
		for (const auto& c : m_components)
			out.push_back(c.get());
		return out;
	}
} // namespace Quorvane
