#pragma once

#include <vector>

namespace Quorvane
{
	class SharedImageSet;
}

namespace Quorvane::ML
{
	class DataItem;

	/// The image a prediction on the item refers to, not owned: the one a ReferenceImageDataComponent on the item
	/// names (even null), else the item's only image element, else one of several image elements when all have
	/// the same number of images of the same geometry; null otherwise.
	SharedImageSet* maybeGetReferenceImage(const DataItem& item);

	/// Whether the set is a label map (modality LABEL).
	bool isSemanticSegmentationMap(const SharedImageSet& images);

	/// One vector per image with all its values in memory order. Throws std::runtime_error unless every image
	/// is a float image in CPU memory.
	std::vector<std::vector<float>> convertSharedImageSetToVectors(const SharedImageSet& images);
} // namespace Quorvane::ML
