/*
 * Binds the shared file algorithm to keypoint and box sets by forwarding each trait's readers and
 * writer to the matching property-file and JSON functions, whose results, reports and error texts
 * pass through unchanged.
 */
#include "ml/io/AnnotationSetIoAlgorithm.h"

#include "ml/io/KeypointsJson.h"
#include "ml/io/KeypointsPropertyFile.h"

namespace Quorvane::ML
{
	std::optional<KeypointSet> AnnotationSetIoTraits<KeypointSet>::loadPropertyFile(const std::string& path)
	{
		return loadKeypoints(path);
	}

	std::optional<KeypointSet> AnnotationSetIoTraits<KeypointSet>::loadJson(const std::string& path, JsonReadReport* report)
	{
		return landmarksFromJson(path, report);
	}

	bool AnnotationSetIoTraits<KeypointSet>::saveJson(const std::string& path, const KeypointSet& set, std::string* error)
	{
		return landmarksToJson(path, set, error);
	}

	std::optional<BoundingBoxSet> AnnotationSetIoTraits<BoundingBoxSet>::loadPropertyFile(const std::string& path)
	{
		return loadBoundingBoxes(path);
	}

	std::optional<BoundingBoxSet> AnnotationSetIoTraits<BoundingBoxSet>::loadJson(const std::string& path, JsonReadReport* report)
	{
		return boundingBoxesFromJson(path, report);
	}

	bool AnnotationSetIoTraits<BoundingBoxSet>::saveJson(const std::string& path, const BoundingBoxSet& set, std::string* error)
	{
		return boundingBoxesToJson(path, set, error);
	}

	// The header declares both instantiations extern, so their code is emitted here for the units
	// that include it. Another set type needs its own traits and a line in both places.
	template class AnnotationSetIoAlgorithm<KeypointSet>;
	template class AnnotationSetIoAlgorithm<BoundingBoxSet>;
} // namespace Quorvane::ML
