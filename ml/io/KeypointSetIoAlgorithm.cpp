/*
 * Connects the shared annotation IO algorithm to the keypoint readers and the JSON writer.
 */
#include "ml/io/KeypointSetIoAlgorithm.h"

#include "ml/io/KeypointsJson.h"
#include "ml/io/KeypointsPropertyFile.h"

namespace Quorvane::ML
{
	std::optional<KeypointSet> KeypointSetIoTraits::loadPropertyFile(const std::string& path)
	{
		return loadKeypoints(path);
	}

	std::optional<KeypointSet> KeypointSetIoTraits::loadJson(const std::string& path)
	{
		return landmarksFromJson(path);
	}

	bool KeypointSetIoTraits::saveJson(const std::string& path, const KeypointSet& set)
	{
		// No error string is passed, so the caller learns that saving failed but not the system's
		// reason.
		return landmarksToJson(path, set);
	}

	template class AnnotationSetIoAlgorithm<KeypointSetIoTraits>;
} // namespace Quorvane::ML
