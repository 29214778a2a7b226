#pragma once

#include <map>
#include <string>
#include <vector>

namespace Quorvane::ML
{
	/// Reads a tab-separated data list whose first line is '#' followed by the column names. Values of the
	/// path columns that are relative are prefixed with the list's folder. Columns may end up of different
	/// lengths when rows are short. An unreadable file or a missing header logs an error and gives an empty map.
	std::map<std::string, std::vector<std::string>> readDataList(std::string path, std::vector<std::string> pathColumns);
} // namespace Quorvane::ML
