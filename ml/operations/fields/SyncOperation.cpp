#include "ml/operations/fields/SyncOperation.h"

#include "host/imaging/SharedImageSet.h"
#include "ml/framework/OperationFactory.h"

namespace Quorvane::ML
{
	SyncOperation::SyncOperation()
	    : Operation("SyncOperation", ProcessingPolicy::Everything)
	{
	}

	std::shared_ptr<SharedImageSet> SyncOperation::processImages(std::shared_ptr<SharedImageSet> images) const
	{
		if (!images)
			return nullptr;
		for (const auto& frame : images->images())
		{
			// Reading a copy brings it up to the newest pixels; a const read leaves the other copy current too.
			if (frame->isGlNewer())
				static_cast<const SharedImage&>(*frame).mem();
			else if (frame->hasGl())
				frame->sharedGl();
		}
		return images;
	}
} // namespace Quorvane::ML

QV_OPERATION_REGISTRAR(SyncOperation);
