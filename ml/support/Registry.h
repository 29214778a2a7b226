#pragma once

#include "host/core/Log.h"
#include "ml/support/NameTable.h"
#include "ml/support/OrderedMap.h"

#include <memory>
#include <string>
#include <vector>

namespace Quorvane::ML
{
	/// Name-to-item table owning its items, in registration order: every listing, and the sub-factory asked
	/// first for a shared type name, follow the order in which the items were registered. Pointers handed out
	/// stay valid while the entry is registered.
	template <typename T> class Registry
	{
	public:
		/// A taken name keeps the registered item; the offered one is destroyed with the argument.
		bool registerItem(const std::string& name, std::unique_ptr<T> item)
		{
			if (m_items.contains(name))
			{
				QV_LOG_ERROR("ML.Registry", "Item '{}' already registered", name);
				return false;
			}
			m_items.set(name, std::shared_ptr<T>(std::move(item)));
			return true;
		}

		bool hasItem(const std::string& name) const { return m_items.contains(name); }

		void unregisterItem(const std::string& name)
		{
			if (!m_items.erase(name))
				QV_LOG_DEBUG("ML.Registry", "Item '{}' not registered", name);
		}

		void unregisterAllItems() { m_items.clear(); }

		const T* getItem(const std::string& name) const { return find(name); }
		T* getItem(const std::string& name) { return find(name); }

		/// Every entry, in registration order.
		OrderedMap<std::string, const T*> getAllItems() const
		{
			OrderedMap<std::string, const T*> out;
			for (const auto& kv : m_items)
				out.insert({kv.first, kv.second.get()});
			return out;
		}

		OrderedMap<std::string, T*> getAllItems()
		{
			OrderedMap<std::string, T*> out;
			for (const auto& kv : m_items)
				out.insert({kv.first, kv.second.get()});
			return out;
		}

		/// Registered names, in registration order.
		std::vector<std::string> availableItems() const { return m_items.names(); }

	private:
		T* find(const std::string& name) const
		{
			const std::shared_ptr<T>* item = m_items.find(name);
			if (!item)
			{
				QV_LOG_ERROR("ML.Registry", "{} is not a registered item.", name);
				return nullptr;
			}
			return item->get();
		}

		NameTable<std::shared_ptr<T>> m_items;
	};
} // namespace Quorvane::ML
