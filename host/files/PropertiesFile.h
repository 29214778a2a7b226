#pragma once

#include "host/core/Properties.h"

#include <memory>
#include <string>

/// Property trees read from and written to XML files.
namespace Quorvane::PropertiesFile
{
	/// The tree of the file; null (with an error log under "Core.Properties") when it cannot be read or is not a
	/// well-formed property file.
	std::unique_ptr<Properties> load(const std::string& path);
	/// Writes the tree as XML beside the file and renames it into place, so that a failed write never leaves a
	/// truncated file; false (with an error log) when it fails.
	bool save(const Properties& tree, const std::string& path);
} // namespace Quorvane::PropertiesFile
