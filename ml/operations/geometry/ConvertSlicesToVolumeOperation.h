#pragma once

#include "ml/Operation.h"

#include <string>

namespace Quorvane::ML
{
	/// Stacks the 2-D frames of an image set into one volume along "axis" (registered as
	/// "ConvertSlicesToVolume"); every voxel lies where its frame pixel lay when the frames are evenly spaced,
	/// else the first frame's z spacing separates the planes. Sets of one frame or none pass unchanged. CPU only;
	/// keypoints and boxes are refused.
	class ConvertSlicesToVolumeOperation : public Operation
	{
	public:
		explicit ConvertSlicesToVolumeOperation(const std::string& axis = "z");

		bool doesNotModifyInput() const override { return true; }
		std::shared_ptr<SharedImageSet> processImages(std::shared_ptr<SharedImageSet> images) const override;
		std::shared_ptr<BoundingBoxSet> processBoxes(std::shared_ptr<BoundingBoxSet> boxes) const override;
		std::shared_ptr<KeypointSet> processPoints(std::shared_ptr<KeypointSet> points) const override;

		OperationParameter<std::string> p_axis{"axis", "z", this};
	};
} // namespace Quorvane::ML
