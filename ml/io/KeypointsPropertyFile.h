#pragma once

#include "ml/data/BoundingBoxSet.h"
#include "ml/data/KeypointSet.h"

#include <optional>
#include <string>

namespace Quorvane::ML
{
	// Keypoint and box property files: a host properties tree (XML) with one block per point or box, named
	// "0", "1", ... and holding "type" (channel), "frame" and "world" (or "topLeft" and "bottomRight").

	/// Nothing when the file is no property file or a block lacks "type" or its coordinates (or holds a frame
	/// or type beyond what a set can hold). A file without block "0" gives a set without frames.
	std::optional<KeypointSet> loadKeypoints(const std::string& path);
	std::optional<BoundingBoxSet> loadBoundingBoxes(const std::string& path);

	/// Writes the set as a property file; the host writer's success.
	bool saveKeypoints(const KeypointSet& set, const std::string& path);
	bool saveBoundingBoxes(const BoundingBoxSet& set, const std::string& path);
} // namespace Quorvane::ML
