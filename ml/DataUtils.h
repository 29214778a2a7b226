#pragma once

#include "ml/Enums.h"

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace Quorvane
{
	class SharedImageSet;
}

namespace Quorvane::ML
{
	class DataItem;

	/// Key of the user setting that holds the default folder for machine-learning models.
	inline constexpr const char* defaultModelFolderSetting = "ML/defaultModelFolder";

	/// The image a prediction on the item refers to, not owned: the one a ReferenceImageDataComponent on the item
	/// names (even null), else the item's only image element, else one of several image elements when all have
	/// the same number of images of the same geometry; null otherwise.
	SharedImageSet* maybeGetReferenceImage(const DataItem& item);

	/// Whether the set carries a TargetTag.
	bool isTarget(const SharedImageSet& images);
	/// Adds a TargetTag unless the set has one.
	void tagAsTarget(SharedImageSet& images);
	void untagAsTarget(SharedImageSet& images);

	/// Whether the set is a label map (modality LABEL).
	bool isSemanticSegmentationMap(const SharedImageSet& images);

	/// Whether an operation with the device setting should run on the GPU for the images. Devices that need
	/// OpenGL answer false without a current context. An image the GPU path cannot take (more than 4 channels
	/// unless allowed, 1-D, double, 32-bit integers) gives false after one call of onFallback with the reason.
	bool shouldRunOnGPU(ComputingDevice device, const SharedImageSet* images, bool allowManyChannels,
	                    std::function<void(std::string&&)>&& onFallback);

	/// One vector per image with all its values in memory order. Throws std::runtime_error unless every image
	/// is a float image in CPU memory.
	std::vector<std::vector<float>> convertSharedImageSetToVectors(const SharedImageSet& images);

	/// Reads a tab-separated data list whose first line is '#' followed by the column names. Values of the
	/// path columns that are relative are prefixed with the list's folder. Columns may end up of different
	/// lengths when rows are short. An unreadable file or a missing header logs an error and gives an empty map.
	std::map<std::string, std::vector<std::string>> readDataList(std::string path, std::vector<std::string> pathColumns);

	/// The path under which a model named in a configuration file is to be opened: "file:///" prefixes and
	/// enclosing double quotes are removed; absolute paths and resource names are kept; otherwise the file is
	/// looked for next to the configuration file and in the default model folder of the user settings.
	/// A model found nowhere is returned unchanged.
	std::string modelPathToAbsoluteIfNotResource(const std::string& modelPath, const std::string& configPath);
} // namespace Quorvane::ML
