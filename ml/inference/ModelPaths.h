#pragma once

#include <string>

namespace Quorvane::ML
{
	/// Key of the user setting that holds the default folder for machine-learning models.
	inline constexpr const char* defaultModelFolderSetting = "ML/defaultModelFolder";

	/// The path under which a model named in a configuration file is to be opened: "file:///" prefixes and
	/// enclosing double quotes are removed; absolute paths and resource names are kept; otherwise the file is
	/// looked for next to the configuration file and in the default model folder of the user settings.
	/// A model found nowhere is returned unchanged.
	std::string modelPathToAbsoluteIfNotResource(const std::string& modelPath, const std::string& configPath);
} // namespace Quorvane::ML
