#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace Quorvane::String
{
	/// Splits at every occurrence of any of the delimiter characters; empty pieces are dropped unless keepEmpty.
	std::vector<std::string> split(const std::string& s, const std::string& delimiters, bool keepEmpty = false);
	std::string join(const std::vector<std::string>& parts, const std::string& separator);
	/// Removes the given characters at both ends (default: blank, tab, line feed, carriage return, form feed, vertical tab).
	std::string trim(const std::string& s, const std::string& chars = " \t\n\r\f\v");
	std::string toLower(std::string s);
	std::string toUpper(std::string s);
	bool startsWith(const std::string& s, const std::string& prefix);
	bool endsWith(const std::string& s, const std::string& suffix);
	std::string replaceAll(std::string s, const std::string& from, const std::string& to);
	/// A word taken from a file, fit for a one-line message: bytes that are no printable ASCII as \xNN, and at most
	/// maxLength characters of the text, "..." marking a cut.
	std::string printable(const std::string& s, size_t maxLength = 40);
	/// Two places of a text (lines and columns from 1) as a message ends with them: " (lines 3 and 5)", or
	/// " (line 2, columns 4 and 12)" for two places on one line.
	std::string twoPlaces(size_t firstLine, size_t firstColumn, size_t secondLine, size_t secondColumn);
	/// A message fit for one line of a terminal, whatever it quotes: line breaks as blanks, other control characters and bytes of no
	/// well-formed UTF-8 as \xNN (UTF-8 letters and backslashes stay, so it reads the same shown twice), no blanks at its end.
	std::string oneLine(std::string s);

	/// A whole number as a file writes it: its sign and its magnitude, which stops at UINT64_MAX for more digits
	/// than 64 bits hold.
	struct WholeNumber
	{
		bool negative = false;
		uint64_t magnitude = 0;
	};
	/// The whole number a text writes as an optional sign ('+' or '-') and decimal digits alone; nothing for any
	/// other text (empty, a sign alone, blanks, "1e3", "3.5"), so that no reader takes a number by its leading digits.
	std::optional<WholeNumber> wholeNumber(const std::string& text);

	/// Whether `a` comes before `b` in number order: runs of digits compare as the whole numbers they write, of any
	/// length ("f_2" before "f_10"), everything else byte by byte. Names that differ only in leading zeros ("f_7",
	/// "f_007") fall back to byte order, so that the order is total and every name has one place.
	bool lessInNumberOrder(const std::string& a, const std::string& b);
}
