#pragma once

#include "ml/Operation.h"

#include <string>

namespace Quorvane::ML
{
	/// Cuts the one volume of an image set into its 2-D planes across "axis" (registered as
	/// "ConvertVolumeToSlices"), every pixel where its voxel lay. Sets of several frames are refused; CPU only;
	/// keypoints and boxes are refused.
	class ConvertVolumeToSlicesOperation : public Operation
	{
	public:
		explicit ConvertVolumeToSlicesOperation(const std::string& axis = "z");

		bool doesNotModifyInput() const override { return true; }
		std::shared_ptr<SharedImageSet> processImages(std::shared_ptr<SharedImageSet> images) const override;
		std::shared_ptr<BoundingBoxSet> processBoxes(std::shared_ptr<BoundingBoxSet> boxes) const override;
		std::shared_ptr<KeypointSet> processPoints(std::shared_ptr<KeypointSet> points) const override;

		OperationParameter<std::string> p_axis{"axis", "z", this};
	};
} // namespace Quorvane::ML
