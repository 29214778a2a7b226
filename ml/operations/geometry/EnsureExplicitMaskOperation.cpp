/*
 * Replaces each mask that is not yet an explicit one by an explicit mask drawn from it, in the
 * frames of the given set itself. The work is split in two so that a failure while drawing masks
 * leaves every frame with the mask it had.
 */
#include "ml/operations/geometry/EnsureExplicitMaskOperation.h"

#include "host/imaging/Mask.h"
#include "host/imaging/SharedImageSet.h"
#include "ml/framework/OperationFactory.h"
#include "ml/support/Enums.h"

namespace Quorvane::ML
{
	EnsureExplicitMaskOperation::EnsureExplicitMaskOperation()
	    : Operation("EnsureExplicitMaskOperation", ProcessingPolicy::Everything)
	{
	}

	DeviceSupport EnsureExplicitMaskOperation::supportedDevices() const
	{
		return DeviceSupport::cpuOnly(notImplementedOnGpu, false);
	}

	std::shared_ptr<SharedImageSet> EnsureExplicitMaskOperation::processImages(std::shared_ptr<SharedImageSet> images) const
	{
		if (!images)
			return nullptr;
		deviceFor(images.get());
		// Every mask image is made before the first mask is replaced.
		std::vector<std::pair<SharedImage*, std::shared_ptr<Mask>>> replacements;
		for (const auto& frame : images->images())
		{
			const std::shared_ptr<Mask>& mask = frame->mask();
			if (!mask || dynamic_cast<const ExplicitMask*>(mask.get()))
				continue;
			auto image = std::make_unique<SharedImage>(mask->createMaskImage(*frame, false));
			// Gives the mask image the same placement in the world as its frame.
			image->setMatrix(frame->matrix());
			// The plain frame pointers stay valid because images holds the frames until the
			// function returns.
			replacements.emplace_back(frame.get(), ExplicitMask::convert(std::move(image)));
		}
		for (auto& [frame, mask] : replacements)
			frame->setMask(std::move(mask));
		return images;
	}
} // namespace Quorvane::ML

QV_OPERATION_REGISTRAR(EnsureExplicitMaskOperation);
