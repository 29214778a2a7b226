#pragma once

#include "host/core/Log.h"

#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace Quorvane::ML
{
	/// Name-to-item table owning its items. Pointers handed out stay valid while the entry is registered.
	template <typename T> class Registry
	{
	public:
		/// A taken name keeps the registered item; the offered one is destroyed with the argument.
		bool registerItem(const std::string& name, std::unique_ptr<T> item)
		{
			if (m_items.count(name))
			{
				QV_LOG_ERROR("ML.Registry", "Item '{}' already registered", name);
				return false;
			}
			m_items.emplace(name, std::shared_ptr<T>(std::move(item)));
			return true;
		}

		bool hasItem(const std::string& name) const { return m_items.count(name) > 0; }

		void unregisterItem(const std::string& name)
		{
			if (!m_items.erase(name))
				QV_LOG_DEBUG("ML.Registry", "Item '{}' not registered", name);
		}

		void unregisterAllItems() { m_items.clear(); }

		const T* getItem(const std::string& name) const { return find(name); }
		T* getItem(const std::string& name) { return find(name); }

		std::unordered_map<std::string, const T*> getAllItems() const
		{
			std::unordered_map<std::string, const T*> out;
			for (const auto& kv : m_items)
				out.emplace(kv.first, kv.second.get());
			return out;
		}

		std::unordered_map<std::string, T*> getAllItems()
		{
			std::unordered_map<std::string, T*> out;
			for (const auto& kv : m_items)
				out.emplace(kv.first, kv.second.get());
			return out;
		}

		/// Registered names, in no particular order.
		std::vector<std::string> availableItems() const
		{
			std::vector<std::string> names;
			names.reserve(m_items.size());
			for (const auto& kv : m_items)
				names.push_back(kv.first);
			return names;
		}

	private:
		T* find(const std::string& name) const
		{
			auto it = m_items.find(name);
			if (it == m_items.end())
			{
				QV_LOG_ERROR("ML.Registry", "{} is not a registered item.", name);
				return nullptr;
			}
			return it->second.get();
		}

		std::unordered_map<std::string, std::shared_ptr<T>> m_items;
	};
} // namespace Quorvane::ML
