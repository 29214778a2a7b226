#pragma once

#include "ml/samplers/ImageROISampler.h"

namespace Quorvane::ML
{
	/// Cuts a region of "roi_size" at a uniformly random position (three draws, x, y, z, from the operation's
	/// generator per region).
	class RandomROISampler : public ImageROISampler
	{
	public:
		RandomROISampler();

		std::optional<RegionOfInterest> computeROI(const SharedImageSet* images) const override;

		OperationParameter<Eigen::Vector3i> p_roiSize{"roi_size", Eigen::Vector3i::Ones(), this, ParamRequired::Yes};
	};
} // namespace Quorvane::ML
