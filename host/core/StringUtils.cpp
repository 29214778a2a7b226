/*
 * Byte-wise text helpers that keep nothing between calls: each builds its result from its
 * arguments alone. Two of them make text fit for output: printable escapes whatever is not
 * printable ASCII, while oneLine asks utf8Length which multi-byte sequences may pass whole.
 * wholeNumber and lessInNumberOrder walk the digits themselves, so a run of digits of any length
 * is handled without overflow.
 */
#include "host/core/StringUtils.h"

#include <algorithm>
#include <cctype>

namespace Quorvane::String
{
	std::vector<std::string> split(const std::string& s, const std::string& delimiters, bool keepEmpty)
	{
		std::vector<std::string> out;
		std::string current;
		for (char c : s)
		{
			if (delimiters.find(c) != std::string::npos)
			{
				// With "," as delimiter, "a,,b" gives "a" and "b", or "a", "" and "b" with
				// keepEmpty.
				if (keepEmpty || !current.empty())
					out.push_back(current);
				current.clear();
			}
			else
				current += c;
		}
		// No delimiter follows the last piece, so it is added here. With keepEmpty, "a," ends in
		// an empty piece and an empty text gives one empty piece.
		if (keepEmpty || !current.empty())
			out.push_back(current);
		return out;
	}

	std::string join(const std::vector<std::string>& parts, const std::string& separator)
	{
		std::string out;
		for (size_t i = 0; i < parts.size(); ++i)
		{
			if (i)
				out += separator;
			out += parts[i];
		}
		return out;
	}

	std::string trim(const std::string& s, const std::string& chars)
	{
		const auto b = s.find_first_not_of(chars);
		// Nothing is left after trimming; without this return, substr would throw for a start of
		// npos.
		if (b == std::string::npos)
			return {};
		const auto e = s.find_last_not_of(chars);
		return s.substr(b, e - b + 1);
	}

	std::string toLower(std::string s)
	{
		// The unsigned char parameter matters: std::tolower is undefined for negative values,
		// which a plain char can hold for bytes from 0x80.
		std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
		return s;
	}

	std::string toUpper(std::string s)
	{
		std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
		return s;
	}

	// compare cuts the count to what s holds, so a text shorter than the prefix is simply unequal.
	bool startsWith(const std::string& s, const std::string& prefix) { return s.compare(0, prefix.size(), prefix) == 0; }

	bool endsWith(const std::string& s, const std::string& suffix)
	{
		// The size test must come first, or the subtraction would wrap round.
		return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
	}

	std::string replaceAll(std::string s, const std::string& from, const std::string& to)
	{
		// An empty pattern is found at every position, so the loop below would not end.
		if (from.empty())
			return s;
		size_t pos = 0;
		while ((pos = s.find(from, pos)) != std::string::npos)
		{
			s.replace(pos, from.size(), to);
			// Goes on behind the inserted text, so replacing "a" by "aa" does not find its own
			// output again.
			pos += to.size();
		}
		return s;
	}

	std::string printable(const std::string& s, size_t maxLength)
	{
		static const char* const digits = "0123456789abcdef";
		std::string out;
		// maxLength counts bytes of s, not of the result, where one escaped byte takes four
		// characters.
		for (size_t i = 0; i < s.size() && i < maxLength; ++i)
		{
			const auto c = static_cast<unsigned char>(s[i]);
			if (c >= 0x20 && c < 0x7f)
				out += char(c);
			else
				out += {'\\', 'x', digits[c >> 4], digits[c & 15]};
		}
		if (s.size() > maxLength)
			out += "...";
		return out;
	}

	std::string twoPlaces(size_t firstLine, size_t firstColumn, size_t secondLine, size_t secondColumn)
	{
		if (firstLine == secondLine)
			return " (line " + std::to_string(firstLine) + ", columns " + std::to_string(firstColumn) + " and " +
			       std::to_string(secondColumn) + ")";
		return " (lines " + std::to_string(firstLine) + " and " + std::to_string(secondLine) + ")";
	}

	namespace
	{
		/// Length of the well-formed UTF-8 sequence at s[i] (overlong forms, surrogates and code points past
		/// U+10FFFF are not), or 0.
		size_t utf8Length(const std::string& s, size_t i)
		{
			// Past the end this gives 0, which lies in no continuation range, so a sequence cut
			// off by the end of the text fails without reading beyond it.
			const auto at = [&](size_t k) { return k < s.size() ? static_cast<unsigned char>(s[k]) : 0u; };
			const unsigned lead = at(i);
			const auto continuation = [&](size_t k, unsigned low = 0x80, unsigned high = 0xbf) { return at(k) >= low && at(k) <= high; };
			if (lead >= 0xc2 && lead <= 0xdf)
				return continuation(i + 1) ? 2 : 0;
			if (lead >= 0xe0 && lead <= 0xef)
			{
				// After 0xe0 a second byte below 0xa0 would be an overlong form; after 0xed one
				// above 0x9f would be a surrogate.
				const unsigned low = lead == 0xe0 ? 0xa0 : 0x80, high = lead == 0xed ? 0x9f : 0xbf;
				return continuation(i + 1, low, high) && continuation(i + 2) ? 3 : 0;
			}
			if (lead >= 0xf0 && lead <= 0xf4)
			{
				// After 0xf0 a second byte below 0x90 would be overlong; after 0xf4 one above 0x8f
				// would pass U+10FFFF.
				const unsigned low = lead == 0xf0 ? 0x90 : 0x80, high = lead == 0xf4 ? 0x8f : 0xbf;
				return continuation(i + 1, low, high) && continuation(i + 2) && continuation(i + 3) ? 4 : 0;
			}
			return 0;
		}
	} // namespace

	std::string oneLine(std::string s)
	{
		static const char* const digits = "0123456789abcdef";
		std::string out;
		out.reserve(s.size());
		for (size_t i = 0; i < s.size();)
		{
			const auto c = static_cast<unsigned char>(s[i]);
			if (c == '\n' || c == '\r')
				out += ' ';
			else if (c >= 0x20 && c < 0x7f)
				out += char(c);
			else if (const size_t n = c >= 0x80 ? utf8Length(s, i) : 0;
			         // U+0080 to U+009F are controls too: some terminals take U+009B as the start of a sequence.
			         n > 0 && !(c == 0xc2 && static_cast<unsigned char>(s[i + 1]) < 0xa0))
			{
				out.append(s, i, n);
				i += n;
				continue;
			}
			else
				out += {'\\', 'x', digits[c >> 4], digits[c & 15]};
			++i;
		}
		// Done after the replacement, so line breaks at the end, blanks by now, go too.
		while (!out.empty() && out.back() == ' ')
			out.pop_back();
		return out;
	}

	std::optional<WholeNumber> wholeNumber(const std::string& text)
	{
		const size_t sign = !text.empty() && (text[0] == '+' || text[0] == '-') ? 1 : 0;
		// Catches both the empty text (0 == 0) and a sign alone (1 == 1).
		if (text.size() == sign)
			return std::nullopt;
		WholeNumber n{sign && text[0] == '-', 0};
		constexpr uint64_t Most = UINT64_MAX;
		for (size_t i = sign; i < text.size(); ++i)
		{
			if (text[i] < '0' || text[i] > '9')
				return std::nullopt;
			const uint64_t digit = uint64_t(text[i] - '0');
			// Tests before multiplying, so nothing wraps. At 1844674407370955161, a next digit 5
			// gives exactly UINT64_MAX and a 6 is held there; once reached, the limit stays for
			// all further digits.
			n.magnitude = n.magnitude > (Most - digit) / 10 ? Most : n.magnitude * 10 + digit;
		}
		return n;
	}

	bool lessInNumberOrder(const std::string& a, const std::string& b)
	{
		const auto digit = [](char c) { return c >= '0' && c <= '9'; };
		size_t i = 0, j = 0;
		while (i < a.size() && j < b.size())
		{
			if (!digit(a[i]) || !digit(b[j]))
			{
				if (a[i] != b[j])
					return (unsigned char)a[i] < (unsigned char)b[j];
				++i, ++j;
				continue;
			}
			// Two runs of digits: without their leading zeros, the shorter is the smaller number, and runs of one
			// length compare digit by digit.
			size_t ei = i, ej = j;
			while (ei < a.size() && digit(a[ei]))
				++ei;
			while (ej < b.size() && digit(b[ej]))
				++ej;
			size_t si = i, sj = j;
			// Stops at the last digit of the run, so "000" keeps one zero and equals "0".
			while (si + 1 < ei && a[si] == '0')
				++si;
			while (sj + 1 < ej && b[sj] == '0')
				++sj;
			if (ei - si != ej - sj)
				return ei - si < ej - sj;
			if (const int c = a.compare(si, ei - si, b, sj, ej - sj); c != 0)
				return c < 0;
			i = ei, j = ej;
		}
		// One name ends where the other goes on: the shorter first; equal in number order: byte order.
		if (i == a.size() && j == b.size())
			return a < b;
		return i == a.size();
	}
}
