/*
 * Turns an image set into float frames that hold intensities directly. A set already in that form
 * is passed through; otherwise new frames are allocated on the chosen device and filled by one
 * assignment.
 */
#include "ml/operations/intensity/MakeFloatOperation.h"

#include "host/core/Log.h"
#include "host/imagemath/ImageMath.h"
#include "host/imaging/SharedImageSet.h"
#include "ml/framework/ImageSetUtils.h"
#include "ml/framework/OperationFactory.h"

namespace Quorvane::ML
{
	MakeFloatOperation::MakeFloatOperation()
	    : Operation("MakeFloatOperation", ProcessingPolicy::EverythingButLabels)
	{
	}

	bool MakeFloatOperation::configure(const Properties& properties)
	{
		if (properties.contains("apply_to_label"))
		{
			logDeprecatedParam("apply_to_label", "processing_policy");
			bool applyToLabel = false;
			if (!properties.param("apply_to_label", applyToLabel))
			{
				QV_LOG_ERROR(logCategory(), "Parameter 'apply_to_label' could not be parsed, please check the syntax");
				return false;
			}
			// Set before the base class reads the properties, so that a "processing_policy" given
			// there can still replace it.
			setProcessingPolicy(applyToLabel ? ProcessingPolicy::Everything : ProcessingPolicy::EverythingButLabels);
		}
		return Operation::configure(properties);
	}

	bool MakeFloatOperation::isConverted(const ImageDescriptor& d)
	{
		// Float pixels alone are not enough: a float frame with another shift or scale is
		// converted too.
		return d.pixelType == PixelType::Float && d.storesValues();
	}

	std::shared_ptr<SharedImageSet> MakeFloatOperation::newFloatFrames(const SharedImageSet& images, ImageMath::DeviceStrategy device)
	{
		return newFloatFramesLike(images, device);
	}

	std::shared_ptr<SharedImageSet> MakeFloatOperation::processImages(std::shared_ptr<SharedImageSet> images) const
	{
		if (inputIsEmptyOrNull(images.get()))
			return images;
		// One unconverted frame sends the whole set through conversion. Otherwise the caller gets
		// its own set back, so writing to the result can change the input.
		bool converted = true;
		for (const auto& frame : images->images())
			converted = converted && isConverted(frame->descriptor());
		if (converted)
			return images;

		const ImageMath::DeviceStrategy device = deviceFor(images.get());
		if (device == ImageMath::GPU)
			requireOpenGl();
		auto output = newFloatFrames(*images, device);
		ImageMath::Array<SharedImageSet> target(*output);
		// The new frames hold no defined values until this assignment, which reads the source as
		// intensities, with shift and scale applied.
		target = ImageMath::Array<const SharedImageSet>(*images);
		return output;
	}
} // namespace Quorvane::ML

QV_OPERATION_REGISTRAR(MakeFloatOperation);
