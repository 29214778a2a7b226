#include "host/core/Json.h"

#include "host/core/StringUtils.h"

#include <fmt/core.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <map>
#include <vector>

namespace Quorvane::Json
{
	namespace
	{
		/// An iterator over the text that leaves where the parser has read to in a place its owner sees: the parser
		/// says what it met (an opening bracket, a key) but not where.
		class ReadingIterator
		{
		public:
			using iterator_category = std::input_iterator_tag;
			using value_type = char;
			using difference_type = std::ptrdiff_t;
			using pointer = const char*;
			using reference = const char&;

			ReadingIterator(const char* at, const char** reached)
			    : m_at(at)
			    , m_reached(reached)
			{
			}
			reference operator*() const { return *m_at; }
			ReadingIterator& operator++()
			{
				*m_reached = ++m_at;
				return *this;
			}
			ReadingIterator operator++(int)
			{
				ReadingIterator before = *this;
				++*this;
				return before;
			}
			bool operator==(const ReadingIterator& other) const { return m_at == other.m_at; }
			bool operator!=(const ReadingIterator& other) const { return m_at != other.m_at; }

		private:
			const char* m_at;
			const char** m_reached;
		};

		struct TextPlace
		{
			size_t line = 1, column = 1;
		};

		/// Line and column (from 1, in bytes) of the byte at `offset`.
		TextPlace placeOf(std::string_view text, size_t offset)
		{
			TextPlace place;
			for (size_t i = 0; i < offset && i < text.size(); ++i)
				if (text[i] == '\n')
				{
					++place.line;
					place.column = 1;
				}
				else
					++place.column;
			return place;
		}

		/// The opening quote of the string whose closing quote stands at `close`: the nearest quote before it that no
		/// odd run of backslashes escapes.
		size_t openingQuote(std::string_view text, size_t close)
		{
			for (size_t at = close; at-- > 0;)
			{
				if (text[at] != '"')
					continue;
				size_t backslashes = 0;
				while (backslashes < at && text[at - 1 - backslashes] == '\\')
					++backslashes;
				if (backslashes % 2 == 0)
					return at;
			}
			return close;
		}

		/// Parses the text, refusing a key given twice, and cuts (or, without `cuts`, refuses) what nests too deep.
		nlohmann::json read(std::string_view text, std::vector<Cut>* cuts)
		{
			using json = nlohmann::json;
			using Event = json::parse_event_t;
			const char* reached = text.data();
			const ReadingIterator first(text.data(), &reached), last(text.data() + text.size(), &reached);
			std::vector<Cut> found;
			// The keys each open object has met, with the offset of each, by level. Levels are told by the depth the
			// parser gives, as it says nothing of the end of what it does not build.
			std::vector<std::map<std::string, size_t>> keys;
			// The parser has just read the bracket that opens a container and the quote that closes a key when it says so.
			auto callback = [&](int level, Event event, json& parsed)
			{
				const size_t depth = size_t(level);
				const size_t offset = size_t(reached - text.data()) - 1;
				switch (event)
				{
				case Event::object_start:
				case Event::array_start:
					if (depth > MaxDepth)
					{
						// Within a cut: passed over, not built.
						found.back().depth = std::max(found.back().depth, depth + 1);
						return false;
					}
					if (depth == MaxDepth)
					{
						const TextPlace at = placeOf(text, offset);
						found.push_back({at.line, at.column, depth + 1});
						return true;
					}
					keys.resize(depth + 1);
					keys[depth].clear();
					return true;
				case Event::key:
				{
					// A key's depth counts the object it stands in.
					if (depth > MaxDepth)
						return false;
					const size_t start = openingQuote(text, offset);
					const auto [earlier, fresh] = keys[depth - 1].emplace(parsed.get<std::string>(), start);
					if (!fresh)
					{
						const TextPlace a = placeOf(text, earlier->second), b = placeOf(text, start);
						throw Refused(fmt::format("The key '{}' is given twice{}", String::printable(earlier->first),
						                          String::twoPlaces(a.line, a.column, b.line, b.column)));
					}
					return true;
				}
				case Event::value:
					return depth <= MaxDepth;
				case Event::object_end:
				case Event::array_end:
					// The cut container, built empty, becomes its marker.
					if (depth == MaxDepth)
						parsed = json::binary({}, std::uint64_t(found.size() - 1));
					return true;
				}
				return true;
			};
			json document = json::parse(first, last, callback, true, false);
			// Refused once the parser has read past the cut, so that the message names how deep it goes.
			if (!cuts && !found.empty())
				throw Refused("The document " + found.front().what());
			if (cuts)
				*cuts = std::move(found);
			return document;
		}
	} // namespace

	std::string Cut::what() const
	{
		return fmt::format("nests arrays and objects {} levels deep, more than the {} a JSON document may have (line {}, column {})", depth,
		                   MaxDepth, line, column);
	}

	nlohmann::json parse(std::string_view text)
	{
		return read(text, nullptr);
	}

	nlohmann::json parse(std::string_view text, std::vector<Cut>& cuts)
	{
		return read(text, &cuts);
	}

	std::optional<size_t> cutIn(const nlohmann::json& value)
	{
		// Markers stand at MaxDepth at most, so the recursion stays as shallow.
		if (value.is_binary())
			return value.get_binary().has_subtype() ? std::optional<size_t>(size_t(value.get_binary().subtype())) : std::nullopt;
		if (value.is_structured())
			for (const auto& element : value)
				if (const auto cut = cutIn(element))
					return cut;
		return std::nullopt;
	}
} // namespace Quorvane::Json
