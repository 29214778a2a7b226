#pragma once

#include "ml/samplers/ImageROISampler.h"

namespace Quorvane::ML
{
	/// Keeps the whole image and pads it, centred, so that every spatial size becomes a multiple of
	/// "dimension_divisor".
	class DefaultROISampler : public ImageROISampler
	{
	public:
		explicit DefaultROISampler(int dimensionDivisor = 1);

		/// Also rejects a divisor below one, which the rounding would divide by.
		bool configure(const Properties& properties) override;
		/// Always none: every field is padded on its own.
		std::optional<RegionOfInterest> computeROI(const SharedImageSet* images) const override;
		/// The padded copy of the set (the region is ignored).
		std::unique_ptr<SharedImageSet> extractROI(const SharedImageSet* images, std::optional<RegionOfInterest> roi) const override;

		OperationParameter<int> p_dimensionDivisor{"dimension_divisor", 1, this, ParamRequired::Yes};
	};
} // namespace Quorvane::ML
