/*
 * Centres a region in the image as it will be after padding, leaving the cut to the base class.
 */
#include "ml/samplers/CenterROISampler.h"

#include "host/imaging/SharedImageSet.h"
#include "ml/framework/OperationFactory.h"

namespace Quorvane::ML
{
	CenterROISampler::CenterROISampler()
	    : ImageROISampler("CenterROISampler", PaddingMode::Clamp, PaddingMode::Clamp)
	{
	}

	std::optional<RegionOfInterest> CenterROISampler::computeROI(const SharedImageSet* images) const
	{
		Eigen::Vector3i reference;
		RegionOfInterest roi = sizedROI(images, p_roiSize.value(), reference);
		// Never negative, as reference is at least roi.size; 101 against 64 gives offset 18.
		roi.offset = (reference - roi.size) / 2;
		return roi;
	}
} // namespace Quorvane::ML

QV_OPERATION_REGISTRAR(CenterROISampler);
