#include "ml/operations/geometry/ResampleToInputOperation.h"

#include "host/imaging/SharedImageSet.h"
#include "ml/components/ReferenceImageDataComponent.h"
#include "ml/framework/ImageResampler.h"
#include "ml/framework/OperationFactory.h"

namespace Quorvane::ML
{
	ResampleToInputOperation::ResampleToInputOperation()
	    : Operation("ResampleToInputOperation", ProcessingPolicy::Everything)
	    , m_resampler(std::make_unique<ImageResampler>())
	{
	}

	ResampleToInputOperation::~ResampleToInputOperation() = default;

	std::shared_ptr<SharedImageSet> ResampleToInputOperation::processImages(std::shared_ptr<SharedImageSet> images) const
	{
		if (inputIsEmptyOrNull(images.get()))
			return images;
		const auto* component = images->components().get<ReferenceImageDataComponent>();
		if (!component)
			throwOperationError("no ReferenceImageDataComponent found");
		// The reference is only read through the component's own share of it; one that was released (null) or
		// emptied has no grid to offer, and an empty target list would silently mean "keep the input's grid".
		const std::shared_ptr<const SharedImageSet> reference = component->sharedReferenceImage();
		if (!reference || reference->size() <= 0)
			throwOperationError("no valid reference in ReferenceImageDataComponent");
		return m_resampler->resample(*images, reference.get(), deviceFor(images.get()));
	}
} // namespace Quorvane::ML

QV_OPERATION_REGISTRAR(ResampleToInputOperation);
