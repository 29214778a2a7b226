/*
 * Gives a tracked set one matrix per frame: the matrices in use are read frame by frame into a
 * fresh sequence, which is then added and selected on the same set.
 */
#include "ml/operations/geometry/EnsureOneToOneMatrixMappingOperation.h"

#include "host/imaging/SharedImageSet.h"
#include "ml/framework/OperationFactory.h"

namespace Quorvane::ML
{
	EnsureOneToOneMatrixMappingOperation::EnsureOneToOneMatrixMappingOperation()
	    : Operation("EnsureOneToOneMatrixMappingOperation", ProcessingPolicy::Everything)
	{
	}

	std::shared_ptr<SharedImageSet> EnsureOneToOneMatrixMappingOperation::processImages(std::shared_ptr<SharedImageSet> images) const
	{
		auto* tracked = dynamic_cast<TrackedSharedImageSet*>(images.get());
		// A null set fails the cast too, so it returns here like an untracked one.
		if (!tracked || tracked->hasOneToOneMatrixMapping())
			return images;
		auto sequence = std::make_unique<TrackingSequence>();
		for (int i = 0; i < tracked->size(); ++i)
		{
			if (tracked->hasTimestamps())
				sequence->add(tracked->matrix(i), tracked->timestamp(i));
			else
				sequence->add(tracked->matrix(i));
		}
		tracked->addTracking(std::move(sequence));
		// Computed after the add, so the last index belongs to the new sequence.
		tracked->setUseTracking(tracked->numTracking() - 1);
		return images;
	}
} // namespace Quorvane::ML

QV_OPERATION_REGISTRAR(EnsureOneToOneMatrixMappingOperation);
