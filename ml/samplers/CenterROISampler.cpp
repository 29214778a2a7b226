#include "ml/samplers/CenterROISampler.h"

#include "host/imaging/SharedImageSet.h"

namespace Quorvane::ML
{
	CenterROISampler::CenterROISampler()
	    : ImageROISampler("CenterROISampler", PaddingMode::Clamp, PaddingMode::Clamp)
	{
	}

	std::optional<RegionOfInterest> CenterROISampler::computeROI(const SharedImageSet* images) const
	{
		if (!images || !images->img(-1))
			throw ImageSamplersException("Got empty image.");
		const Eigen::Vector3i imageSize = images->img(-1)->descriptor().dimensions();
		RegionOfInterest roi;
		roi.size = preprocessRoiSize(p_roiSize.value(), imageSize);
		// The size the image has once padded up to the region.
		const Eigen::Vector3i reference = imageSize.cwiseMax(roi.size);
		roi.offset = (reference - roi.size) / 2;
		return roi;
	}
} // namespace Quorvane::ML
