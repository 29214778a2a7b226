/*
 * Bakes the matrices of a set's frames into new pixels and takes the focus frame's mask through
 * the same bake. The mask is turned into an image first, then the images are baked, then the mask
 * image runs as a one-frame set through the same algorithm object with the settings of the first
 * run. That object is made on first use and kept between calls, so each call sets its input,
 * interpolation, padding and device again.
 */
#include "ml/operations/geometry/BakeTransformationOperation.h"

#include "host/imaging/Mask.h"
#include "host/imaging/SharedImageSet.h"
#include "host/imaging/algorithms/BakeTransformationAlgorithm.h"
#include "ml/framework/ImageSetUtils.h"
#include "ml/framework/OperationFactory.h"
#include "ml/support/ComputingDevice.h"
#include "ml/operations/geometry/GeometrySupport.h"

namespace Quorvane::ML
{
	BakeTransformationOperation::BakeTransformationOperation(PaddingMode paddingMode)
	    : Operation("BakeTransformationOperation", ProcessingPolicy::Everything)
	{
		p_paddingMode = paddingMode;
	}

	BakeTransformationOperation::~BakeTransformationOperation() = default;

	std::shared_ptr<SharedImageSet> BakeTransformationOperation::processImages(std::shared_ptr<SharedImageSet> images) const
	{
		if (inputIsEmptyOrNull(images.get()))
			return images;
		const ImageMath::DeviceStrategy device = resolveDevice(computingDevice(), images.get(), true, [](std::string&&) {});
		if (device == ImageMath::GPU)
			requireOpenGl();

		const int focus = images->focusIndex();
		const SharedImage& focusFrame = *images->get(focus);
		std::unique_ptr<SharedImage> maskImage;
		if (const auto& mask = focusFrame.mask())
		{
			// The clone gives the bake an image of its own, so the mask of the input frame stays
			// untouched.
			if (const auto* explicitMask = dynamic_cast<const ExplicitMask*>(mask.get()))
				maskImage = explicitMask->maskImage().clone();
			else
			{
				maskImage = std::make_unique<SharedImage>(mask->createMaskImage(focusFrame, false));
				// The mask image must carry the frame's matrix, or it would be baked to another
				// place than the pixels it masks.
				maskImage->setMatrix(focusFrame.matrix());
			}
		}

		if (!m_bake)
			m_bake = std::make_unique<BakeTransformationAlgorithm>(images.get());
		// With nothing to bake the caller gets its own set back, and the mask image made above is
		// dropped.
		if (!BakeTransformationAlgorithm::canBakeTransformation(*images))
			return images;

		m_bake->setInput(images.get());
		m_bake->setNearestInterpolation(isSemanticSegmentationMap(*images));
		if (!GeometrySupport::setPaddingMode(*m_bake, p_paddingMode.value(), Eigen::Vector4f::Zero()))
			throwOperationError("Invalid padding mode");
		m_bake->setDevice(device);
		std::shared_ptr<SharedImageSet> result = GeometrySupport::takeBakedSet(*m_bake, *this, "Failed to bake transformation.");

		if (maskImage)
		{
			// The mask is baked like the images: same interpolation, padding and device.
			SharedImageSet maskSet(std::shared_ptr<SharedImage>(std::move(maskImage)));
			m_bake->setInput(&maskSet);
			const auto bakedMask = GeometrySupport::takeBakedSet(*m_bake, *this, "Failed to bake transformation in the mask.");
			result->get(focus)->setMask(ExplicitMask::convert(bakedMask->get(-1)->clone()));
		}
		return result;
	}
} // namespace Quorvane::ML

QV_OPERATION_REGISTRAR(BakeTransformationOperation);
