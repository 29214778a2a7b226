#pragma once

#include <map>
#include <string>
#include <vector>

namespace Quorvane::ML
{
	/// Reads a tab-separated data list whose first line is '#' followed by the column names. Values of the
	/// path columns that are relative are prefixed with the list's folder. Columns may end up of different
	/// lengths when rows are short. An unreadable file or a missing header logs an error and gives an empty map.
	/// A byte-order mark before the header is dropped, and later lines that begin with '#' are comments.
	std::map<std::string, std::vector<std::string>> readDataList(std::string path, std::vector<std::string> pathColumns);

	/// The first line of a data list without the UTF-8 byte-order mark that some editors write before it, which
	/// would otherwise become part of the first column's name.
	std::string withoutByteOrderMark(std::string firstLine);
	/// Whether a line after a data list's header is a comment: its first character other than blanks is '#'.
	bool isDataListComment(const std::string& line);
} // namespace Quorvane::ML
