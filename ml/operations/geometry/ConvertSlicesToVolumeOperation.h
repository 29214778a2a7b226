#pragma once

#include "ml/operations/geometry/SliceVolumeConversion.h"

namespace Quorvane::ML
{
	/// Stacks the 2-D frames of an image set into one volume along "axis" (registered as
	/// "ConvertSlicesToVolume"); every voxel lies where its frame pixel lay when the frames are evenly spaced,
	/// else the first frame's z spacing separates the planes. Sets of one frame or none pass unchanged.
	class ConvertSlicesToVolumeOperation : public SliceVolumeConversion
	{
	public:
		explicit ConvertSlicesToVolumeOperation(const std::string& axis = "z");
		std::shared_ptr<SharedImageSet> processImages(std::shared_ptr<SharedImageSet> images) const override;
		DeviceSupport supportedDevices() const override;
	};
} // namespace Quorvane::ML
