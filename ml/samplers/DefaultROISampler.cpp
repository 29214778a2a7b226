/*
 * Pads an image set until its sizes are multiples of a divisor, without cutting anything.
 * computeROI therefore reports no region, and extractROI works out a target size for each field by
 * itself and leaves the padding to the base class.
 */
#include "ml/samplers/DefaultROISampler.h"

#include "host/core/Log.h"
#include "host/imaging/SharedImageSet.h"
#include "ml/components/ProcessingRecordComponent.h"
#include "ml/framework/OperationFactory.h"

namespace Quorvane::ML
{
	namespace
	{
		const char* const kBadDivisor = "Dimension divisor must be strictly positive.";
	}

	DefaultROISampler::DefaultROISampler(int dimensionDivisor)
	    : ImageROISampler("DefaultROISampler", PaddingMode::Clamp, PaddingMode::Clamp)
	{
		if (dimensionDivisor < 1)
			throwOperationError(kBadDivisor);
		p_dimensionDivisor = dimensionDivisor;
	}

	bool DefaultROISampler::configure(const Properties& properties)
	{
		if (!Operation::configure(properties))
			return false;
		// The base call comes first because it fills in the parameter tested here.
		if (p_dimensionDivisor.value() < 1)
		{
			QV_LOG_ERROR(logCategory(), "{} Got dimension_divisor: {}", kBadDivisor, p_dimensionDivisor.value());
			return false;
		}
		return true;
	}

	std::optional<RegionOfInterest> DefaultROISampler::computeROI(const SharedImageSet*) const
	{
		return std::nullopt;
	}

	std::unique_ptr<SharedImageSet> DefaultROISampler::extractROI(const SharedImageSet* images, std::optional<RegionOfInterest>) const
	{
		if (!images || !images->img(-1))
			throw ImageSamplersException("Got empty image.");
		const int divisor = p_dimensionDivisor.value();
		// Tested again because the parameter is public and can be set without configure; a zero
		// would make the remainder below undefined.
		if (divisor < 1)
			throwOperationError(kBadDivisor);

		const ImageDescriptor& d = images->img(-1)->descriptor();
		Eigen::Vector3i target = d.dimensions();
		// With a divisor of 32, 100 becomes (3 + 1) * 32 = 128, while 96 stays.
		for (int a = 0; a < d.dimension() && a < 3; ++a)
			if (target[a] % divisor > 0)
				target[a] = (target[a] / divisor + 1) * divisor;

		std::unique_ptr<SharedImageSet> result = padImageToDimensions(images, target, paddingModeFor(*images));
		// Null means nothing needed padding; the clone gives the record below a set of its own,
		// leaving the input untouched.
		if (!result)
			result = images->clone();
		result->components().getOrCreate<ProcessingRecordComponent>().recordProcessing(name(), configuration());
		return result;
	}
} // namespace Quorvane::ML

QV_OPERATION_REGISTRAR(DefaultROISampler);
