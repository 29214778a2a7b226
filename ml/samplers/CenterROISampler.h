#pragma once

#include "ml/samplers/ImageROISampler.h"

namespace Quorvane::ML
{
	/// Cuts a region of "roi_size" from the centre of the image (padded up to the region where smaller).
	class CenterROISampler : public ImageROISampler
	{
	public:
		CenterROISampler();

		std::optional<RegionOfInterest> computeROI(const SharedImageSet* images) const override;

		OperationParameter<Eigen::Vector3i> p_roiSize{"roi_size", Eigen::Vector3i::Ones(), this, ParamRequired::Yes};
	};
} // namespace Quorvane::ML
