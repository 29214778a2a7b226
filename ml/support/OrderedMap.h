#pragma once

#include <algorithm>
#include <cstddef>
#include <initializer_list>
#include <stdexcept>
#include <utility>
#include <vector>

namespace Quorvane::ML
{
	/// A map that keeps insertion order. Entries live in one list; lookups scan from the front and the first
	/// entry with a key wins. Meant for the handful of fields of a data item, where a scan beats any index.
	template <typename K, typename V> class OrderedMap
	{
	public:
		using value_type = std::pair<K, V>;
		using iterator = typename std::vector<value_type>::iterator;
		using const_iterator = typename std::vector<value_type>::const_iterator;

		OrderedMap() = default;
		OrderedMap(std::initializer_list<value_type> entries)
		    : m_entries(entries)
		{
		}

		iterator begin() { return m_entries.begin(); }
		iterator end() { return m_entries.end(); }
		const_iterator begin() const { return m_entries.begin(); }
		const_iterator end() const { return m_entries.end(); }
		std::size_t size() const { return m_entries.size(); }
		bool empty() const { return m_entries.empty(); }

		std::size_t count(K key) const
		{
			return static_cast<std::size_t>(
			    std::count_if(m_entries.begin(), m_entries.end(), [&](const value_type& e) { return e.first == key; }));
		}

		/// Throws std::out_of_range for an absent key.
		V& at(const K& key)
		{
			auto it = find(key);
			if (it == m_entries.end())
				throw std::out_of_range("Key not found in OrderedMap");
			return it->second;
		}
		const V& at(const K& key) const { return const_cast<OrderedMap*>(this)->at(key); }

		/// An absent key is appended with an empty value.
		V& operator[](const K& key)
		{
			auto it = find(key);
			if (it != m_entries.end())
				return it->second;
			m_entries.emplace_back(key, V());
			return m_entries.back().second;
		}

		/// A present key is replaced in place, key and value; an absent one is appended.
		void insert(value_type&& entry)
		{
			auto it = find(entry.first);
			if (it != m_entries.end())
				*it = std::move(entry);
			else
				m_entries.push_back(std::move(entry));
		}

		/// Removes every entry with the key; the others keep their order.
		void erase(const K& key)
		{
			m_entries.erase(std::remove_if(m_entries.begin(), m_entries.end(), [&](const value_type& e) { return e.first == key; }),
			                m_entries.end());
		}

		void clear() { m_entries.clear(); }

		iterator find(const K& key)
		{
			return std::find_if(m_entries.begin(), m_entries.end(), [&](const value_type& e) { return e.first == key; });
		}
		const_iterator find(const K& key) const
		{
			return std::find_if(m_entries.begin(), m_entries.end(), [&](const value_type& e) { return e.first == key; });
		}

	private:
		std::vector<value_type> m_entries;
	};
} // namespace Quorvane::ML
