#pragma once

#include "host/imaging/SharedImageSet.h"

#include <functional>
#include <memory>
#include <vector>

namespace Quorvane
{
	class ImageDescriptor;
	class SharedImage;
	class SharedImageSet;
} // namespace Quorvane

namespace Quorvane::ML
{
	class DataItem;

	/// The image a prediction on the item refers to, not owned: the one a ReferenceImageDataComponent on the item
	/// names (even null), else the item's only image element, else one of several image elements when all have
	/// the same number of images of the same geometry; null otherwise.
	const SharedImageSet* maybeGetReferenceImage(const DataItem& item);
	/// The same image, shared with the item (or with its reference component), so that it can be kept alive.
	std::shared_ptr<const SharedImageSet> maybeGetSharedReferenceImage(const DataItem& item);

	/// Whether the set is a label map (modality LABEL).
	bool isSemanticSegmentationMap(const SharedImageSet& images);

	/// One vector per image with all its values in memory order. Throws std::runtime_error unless every image
	/// is a float image in CPU memory.
	std::vector<std::vector<float>> convertSharedImageSetToVectors(const SharedImageSet& images);

	/// New frames like the frames of a set (the host's helper, named here for the plug-in's code).
	using Quorvane::newFramesLike;
} // namespace Quorvane::ML
