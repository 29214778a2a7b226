#pragma once

#include <map>
#include <string>
#include <vector>

namespace Quorvane::ML
{
	/// Key of the user setting that holds the default folder for machine-learning models.
	inline constexpr const char* defaultModelFolderSetting = "ML/defaultModelFolder";

	/// Reads a tab-separated data list whose first line is '#' followed by the column names. Values of the
	/// path columns that are relative are prefixed with the list's folder. Columns may end up of different
	/// lengths when rows are short. An unreadable file or a missing header logs an error and gives an empty map.
	std::map<std::string, std::vector<std::string>> readDataList(std::string path, std::vector<std::string> pathColumns);

	/// The path under which a model named in a configuration file is to be opened: "file:///" prefixes and
	/// enclosing double quotes are removed; absolute paths and resource names are kept; otherwise the file is
	/// looked for next to the configuration file and in the default model folder of the user settings.
	/// A model found nowhere is returned unchanged.
	std::string modelPathToAbsoluteIfNotResource(const std::string& modelPath, const std::string& configPath);
} // namespace Quorvane::ML
