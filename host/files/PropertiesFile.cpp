#include "host/files/PropertiesFile.h"

#include "host/core/Log.h"
#include "host/files/Filesystem.h"

namespace Quorvane::PropertiesFile
{
	std::unique_ptr<Properties> load(const std::string& path)
	{
		std::string why;
		const std::optional<std::string> text = Filesystem::File::readText(Filesystem::Path(path), &why);
		if (!text)
		{
			QV_LOG_ERROR("Core.Properties", "Could not open property file '{}': {}", path, why);
			return nullptr;
		}
		return Properties::fromXml(*text);
	}

	bool save(const Properties& tree, const std::string& path)
	{
		// File::writeText writes beside the target and renames, so a failed write never leaves a truncated file.
		if (std::string reason; !Filesystem::File::writeText(Filesystem::Path(path), tree.toXml(), &reason))
		{
			QV_LOG_ERROR("Core.Properties", "Could not write property file '{}': {}", path, reason);
			return false;
		}
		return true;
	}
} // namespace Quorvane::PropertiesFile
