/*
 * Binds the generic annotation IO algorithm to bounding boxes: the traits functions forward
 * loading and saving to the free box functions, and the explicit instantiation puts the template's
 * code into this translation unit.
 */
#include "ml/io/BoundingBoxSetIoAlgorithm.h"

#include "ml/io/KeypointsJson.h"
#include "ml/io/KeypointsPropertyFile.h"

namespace Quorvane::ML
{
	std::optional<BoundingBoxSet> BoundingBoxSetIoTraits::loadPropertyFile(const std::string& path)
	{
		return loadBoundingBoxes(path);
	}

	std::optional<BoundingBoxSet> BoundingBoxSetIoTraits::loadJson(const std::string& path)
	{
		return boundingBoxesFromJson(path);
	}

	bool BoundingBoxSetIoTraits::saveJson(const std::string& path, const BoundingBoxSet& set)
	{
		return boundingBoxesToJson(path, set);
	}

	template class AnnotationSetIoAlgorithm<BoundingBoxSetIoTraits>;
} // namespace Quorvane::ML
