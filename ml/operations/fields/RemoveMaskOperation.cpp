#include "ml/operations/fields/RemoveMaskOperation.h"

#include "host/imaging/Mask.h"
#include "host/imaging/SharedImageSet.h"
#include "ml/framework/OperationFactory.h"

namespace Quorvane::ML
{
	RemoveMaskOperation::RemoveMaskOperation()
	    : Operation("RemoveMaskOperation", ProcessingPolicy::Everything)
	{
	}

	std::shared_ptr<SharedImageSet> RemoveMaskOperation::processImages(std::shared_ptr<SharedImageSet> images) const
	{
		if (inputIsEmptyOrNull(images.get()))
			return images;
		for (const auto& frame : images->images())
			frame->setMask(nullptr);
		return images;
	}
} // namespace Quorvane::ML

QV_OPERATION_REGISTRAR(RemoveMaskOperation);
