/*
 * Bounds intensities in place: one clamp expression is assigned to an array over the same set it
 * reads, so the caller gets back the pointer it passed in. Vectors take the same path as images.
 */
#include "ml/operations/intensity/ClipOperation.h"

#include "host/imagemath/ImageMath.h"
#include "host/imaging/SharedImageSet.h"
#include "ml/framework/OperationFactory.h"

namespace Quorvane::ML
{
	ClipOperation::ClipOperation(float min, float max)
	    : IntensityOperation("ClipOperation", ProcessingPolicy::EverythingButLabels)
	{
		p_min = min;
		p_max = max;
	}

	std::string ClipOperation::parameterError() const
	{
		std::string error = finiteError("min", p_min.value());
		return error.empty() ? finiteError("max", p_max.value()) : error;
	}

	std::shared_ptr<SharedImageSet> ClipOperation::processImages(std::shared_ptr<SharedImageSet> images) const
	{
		// An empty or null set returns before the bounds are looked at, so bad bounds raise no
		// error here.
		if (inputIsEmptyOrNull(images.get()))
			return images;
		requireValidParameters();
		prepareInputForDevice(*images);
		ImageMath::Array<SharedImageSet> x(*images);
		x = x.clamp(p_min.value(), p_max.value());
		return images;
	}

	std::shared_ptr<SharedImageSet> ClipOperation::processVectors(std::shared_ptr<SharedImageSet> vectors) const
	{
		return processImages(std::move(vectors));
	}
} // namespace Quorvane::ML

QV_OPERATION_REGISTRAR(ClipOperation);
