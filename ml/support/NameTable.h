#pragma once

#include <cstddef>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace Quorvane::ML
{
	/// Values by name, iterated in insertion order. The hash index serves lookups only, so which entry comes
	/// first (the factory that answers a shared name, the order of a listing) never depends on hashing.
	/// Replacing the value of a name keeps its place; erasing closes the gap.
	template <typename V> class NameTable
	{
	public:
		using Entry = std::pair<std::string, V>;

		typename std::vector<Entry>::const_iterator begin() const { return m_entries.begin(); }
		typename std::vector<Entry>::const_iterator end() const { return m_entries.end(); }
		size_t size() const { return m_entries.size(); }
		bool empty() const { return m_entries.empty(); }

		bool contains(const std::string& name) const { return m_index.count(name) > 0; }

		/// The value of the name, or null.
		V* find(const std::string& name)
		{
			auto it = m_index.find(name);
			return it == m_index.end() ? nullptr : &m_entries[it->second].second;
		}
		const V* find(const std::string& name) const { return const_cast<NameTable*>(this)->find(name); }

		/// Appends the name, or replaces the value of a present name in place.
		void set(const std::string& name, V value)
		{
			if (V* present = find(name))
			{
				*present = std::move(value);
				return;
			}
			// The entry first: a failed index insertion takes it back, so both stay consistent.
			m_entries.emplace_back(name, std::move(value));
			try
			{
				m_index.emplace(name, m_entries.size() - 1);
			}
			catch (...)
			{
				m_entries.pop_back();
				throw;
			}
		}

		/// False when the name is absent.
		bool erase(const std::string& name)
		{
			auto it = m_index.find(name);
			if (it == m_index.end())
				return false;
			m_entries.erase(m_entries.begin() + static_cast<std::ptrdiff_t>(it->second));
			m_index.clear();
			for (size_t i = 0; i < m_entries.size(); ++i)
				m_index.emplace(m_entries[i].first, i);
			return true;
		}

		void clear()
		{
			m_entries.clear();
			m_index.clear();
		}

		/// The names in insertion order.
		std::vector<std::string> names() const
		{
			std::vector<std::string> out;
			out.reserve(m_entries.size());
			for (const Entry& e : m_entries)
				out.push_back(e.first);
			return out;
		}

	private:
		std::vector<Entry> m_entries;
		std::unordered_map<std::string, size_t> m_index;
	};
} // namespace Quorvane::ML
