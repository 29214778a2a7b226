#pragma once

#include "host/files/Filesystem.h"
#include "host/core/Log.h"
#include "host/imaging/io/QuorvaneFileIoAlgorithm.h"
#include "ml/support/Status.h"

#include <memory>
#include <string>

namespace Quorvane::ML::detail
{
	// Saving and loading one data object of the data model through the host's native-file IO algorithm.

	/// Writes the data alone to the path. Code 1 with "Directory '<parent as passed>' does not exist." when the
	/// folder is missing (nothing written); code 2 with "<typeName> could not be saved to <path>." and the host
	/// writer's reason when it fails.
	Status saveToNativeFile(Data& data, const std::string& path, int compression, const std::string& typeName);

	/// The first object of class T in the file at the path, or null with an error under the category:
	/// "'<path>' does not exist.", "<typeName> could not be loaded from <path>" or "'<path>' holds no <typeName>".
	template <typename T>
	std::unique_ptr<T> loadFirstFromNativeFile(const std::string& path, const char* category, const std::string& typeName)
	{
		if (!Filesystem::Path(path).exists())
		{
			QV_LOG_ERROR(category, "{}", "'" + path + "' does not exist.");
			return nullptr;
		}
		QuorvaneFileIoAlgorithm algorithm;
		algorithm.setLocation(path);
		algorithm.compute();
		if (algorithm.status() != Algorithm::Success)
		{
			QV_LOG_ERROR(category, "{}", typeName + " could not be loaded from " + path);
			return nullptr;
		}
		OwningDataList output = algorithm.takeOutput();
		std::unique_ptr<T> found = output.extractFirst<T>();
		if (!found)
			QV_LOG_ERROR(category, "{}", "'" + path + "' holds no " + typeName);
		return found;
	}
} // namespace Quorvane::ML::detail
