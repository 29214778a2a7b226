#pragma once

#include "ml/operations/geometry/SliceVolumeConversion.h"

namespace Quorvane::ML
{
	/// Cuts the one volume of an image set into its 2-D planes across "axis" (registered as
	/// "ConvertVolumeToSlices"), every pixel where its voxel lay. Sets of several frames are refused.
	class ConvertVolumeToSlicesOperation : public SliceVolumeConversion
	{
	public:
		explicit ConvertVolumeToSlicesOperation(const std::string& axis = "z");
		std::shared_ptr<SharedImageSet> processImages(std::shared_ptr<SharedImageSet> images) const override;
		DeviceSupport supportedDevices() const override;
	};
} // namespace Quorvane::ML
