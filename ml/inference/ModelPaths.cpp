/*
 * Turns the model path written in a configuration into one to open. URL prefixes and quotes are
 * peeled off by recursion, so the later checks see a plain path. Absolute paths and resource names
 * return at once; a relative path is tried as a resource beside the configuration, then as a file
 * in the candidate folders.
 */
#include "ml/inference/ModelPaths.h"

#include "host/files/Filesystem.h"
#include "host/core/Log.h"
#include "host/core/Resource.h"
#include "host/files/Settings.h"
#include "host/core/StringUtils.h"

#include <cctype>
#include <vector>

namespace Quorvane::ML
{
	namespace
	{
		bool isDriveLetterPath(const std::string& path)
		{
			return path.size() >= 2 && std::isalpha(static_cast<unsigned char>(path[0])) && path[1] == ':';
		}
	} // namespace

	std::string modelPathToAbsoluteIfNotResource(const std::string& modelPath, const std::string& configPath)
	{
		if (modelPath.empty())
			return modelPath;
		if (String::startsWith(modelPath, "file:///"))
		{
			// The third slash starts a POSIX path; only a drive path ("file:///C:/...") loses it.
			std::string rest = modelPath.substr(7);
			if (isDriveLetterPath(rest.substr(1)))
				rest.erase(0, 1);
			return modelPathToAbsoluteIfNotResource(rest, configPath);
		}
		// The size check stops a lone quote from counting as both the opening and the closing one.
		if (modelPath.size() >= 2 && modelPath.front() == '"' && modelPath.back() == '"')
			return modelPathToAbsoluteIfNotResource(modelPath.substr(1, modelPath.size() - 2), configPath);

		const Filesystem::Path model(modelPath);
		if (model.isAbsolute() || Resource::locate(modelPath))
			return modelPath;

		const Filesystem::Path configFolder = Filesystem::Path(configPath).parentPath();
		if (!configPath.empty() && !configFolder.isAbsolute())
		{
			const Filesystem::Path joined = configFolder / model;
			if (Resource::locate(joined.str()))
				return joined.str();
		}

		const std::string defaultFolder = Settings::instance().value(defaultModelFolderSetting);
		QV_LOG_DEBUG("", "Looking for model `{}` in default folder for ML models: {}", modelPath, defaultFolder);

		// Order decides: a file next to the configuration wins over one of the same name in the
		// default folder.
		std::vector<Filesystem::Path> candidates;
		if (!configPath.empty())
			candidates.push_back(configFolder.makeAbsolute());
		if (!defaultFolder.empty())
			candidates.emplace_back(defaultFolder);
		for (const auto& folder : candidates)
		{
			const Filesystem::Path candidate = folder / model;
			if (candidate.exists())
				return candidate.str();
		}
		return modelPath;
	}
} // namespace Quorvane::ML
