#pragma once

#include "host/core/StringUtils.h"

#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace Quorvane
{
	/// The text forms of one enumeration, kept in one table: the name each value is written as, the texts that
	/// read back as a value (compared without regard to letter case) and the list that an unknown text is
	/// answered with. Every conversion of an enumeration goes through its table, so a value outside the
	/// enumeration gives the fallback text and never indexes past an array, and an unknown text always fails
	/// with the same message: "Unknown <what> '<text>', supported are ['A', 'B']".
	template <typename E> class EnumText
	{
	public:
		struct Row
		{
			E value;
			const char* text;
		};

		/// what: the enumeration as the unknown-text message names it ("padding mode").
		/// names: the written name of each value; the first row of a value wins.
		/// reads: the texts accepted when reading; empty: the names. Compared without regard to letter case.
		/// supported: the texts the unknown-text message lists; empty: the names.
		EnumText(std::string what, std::vector<Row> names, std::vector<Row> reads = {}, std::vector<std::string> supported = {})
		    : m_what(std::move(what))
		    , m_names(std::move(names))
		    , m_reads(reads.empty() ? m_names : std::move(reads))
		{
			for (Row& r : m_reads)
				m_lowerReads.push_back(String::toLower(r.text));
			if (supported.empty())
				for (const Row& r : m_names)
					supported.emplace_back(r.text);
			m_supported = std::move(supported);
		}

		/// The written name of the value; the fallback for a value outside the table.
		std::string toText(E value, const std::string& fallback = std::string()) const
		{
			for (const Row& r : m_names)
				if (r.value == value)
					return r.text;
			return fallback;
		}

		/// Whether the value has a written name.
		bool contains(E value) const
		{
			for (const Row& r : m_names)
				if (r.value == value)
					return true;
			return false;
		}

		/// The value of a text (letter case ignored, nothing trimmed); nothing for an unknown text.
		std::optional<E> find(const std::string& text) const
		{
			const std::string lower = String::toLower(text);
			for (size_t i = 0; i < m_reads.size(); ++i)
				if (m_lowerReads[i] == lower)
					return m_reads[i].value;
			return std::nullopt;
		}

		/// "Unknown <what> '<text>', supported are ['A', 'B']", the text quoted as given.
		std::string unknownMessage(const std::string& text) const
		{
			std::string list;
			for (size_t i = 0; i < m_supported.size(); ++i)
				list += (i ? ", '" : "'") + m_supported[i] + "'";
			return "Unknown " + m_what + " '" + text + "', supported are [" + list + "]";
		}

		/// The value of a text; throws Exception with unknownMessage() for an unknown one.
		template <typename Exception = std::runtime_error> E fromText(const std::string& text) const
		{
			if (auto value = find(text))
				return *value;
			throw Exception(unknownMessage(text));
		}

		/// The value of a text that is a value's name (letter case ignored) or its number ("Linear", "linear",
		/// "1"), blanks around it ignored; throws std::runtime_error with unknownMessage() for any other text.
		E fromNameOrNumber(const std::string& text) const
		{
			const std::string trimmed = String::trim(text);
			if (auto value = find(trimmed))
				return *value;
			for (const Row& r : m_names)
				if (trimmed == std::to_string(static_cast<int>(r.value)))
					return r.value;
			throw std::runtime_error(unknownMessage(text));
		}

		/// Each value with its number and written name, in table order: what a number may name.
		std::vector<std::pair<long long, std::string>> numbered() const
		{
			std::vector<std::pair<long long, std::string>> out;
			for (const Row& r : m_names)
				out.emplace_back(static_cast<long long>(r.value), r.text);
			return out;
		}

		/// The written names, in table order.
		std::vector<std::string> names() const
		{
			std::vector<std::string> out;
			for (const Row& r : m_names)
				out.emplace_back(r.text);
			return out;
		}

		/// The texts an unknown text is answered with: what a user is told to write, in describe and in errors.
		const std::vector<std::string>& listed() const { return m_supported; }

		const std::string& what() const { return m_what; }

	private:
		std::string m_what;
		std::vector<Row> m_names;
		std::vector<Row> m_reads;
		std::vector<std::string> m_lowerReads;
		std::vector<std::string> m_supported;
	};
} // namespace Quorvane
