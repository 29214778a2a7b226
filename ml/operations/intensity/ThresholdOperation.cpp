/*
 * Compares each value with the threshold and writes the truth value, either back into the frame or
 * into a new unsigned 8-bit frame. A first pass over the descriptors checks the pixel types and
 * settles which of the two applies to the whole set. One loop then serves both cases, because
 * result is the input set itself or a clone with a new frame at each index.
 */
#include "ml/operations/intensity/ThresholdOperation.h"

#include "host/imagemath/ImageMath.h"
#include "host/imaging/SharedImageSet.h"
#include "ml/framework/OperationFactory.h"

#include <fmt/core.h>

namespace Quorvane::ML
{
	ThresholdOperation::ThresholdOperation(double value, bool toUbyte)
	    : IntensityOperation("ThresholdOperation", ProcessingPolicy::EverythingButLabels)
	{
		p_value = value;
		p_toUbyte = toUbyte;
	}

	std::shared_ptr<SharedImageSet> ThresholdOperation::processImages(std::shared_ptr<SharedImageSet> images) const
	{
		if (!images)
			return nullptr;
		// Every frame must be readable before any is written.
		bool allUByte = true, mapped = false;
		for (const auto& frame : images->images())
		{
			const ImageDescriptor& d = frame->descriptor();
			if (!isValidPixelType(static_cast<int>(d.pixelType)))
				throwOperationError(fmt::format("Cannot threshold an image of pixel type {}", static_cast<int>(d.pixelType)));
			allUByte = allUByte && d.pixelType == PixelType::UByte;
			mapped = mapped || d.shift != 0.0 || d.scale != 1.0;
		}

		// A stored 1 need not mean intensity 1 under a shift or scale, so one mapped frame moves
		// the whole set to new frames, even with to_ubyte off. An unmapped set that is all
		// unsigned 8-bit stays in place.
		const bool newSet = mapped || (p_toUbyte.value() && (images->empty() || !allUByte));
		std::shared_ptr<SharedImageSet> result = images;
		if (newSet)
		{
			result = images->clone(SharedImageSet::CloneWithoutFrames);
			for (const auto& frame : images->images())
			{
				ImageDescriptor d = frame->descriptor();
				d.pixelType = PixelType::UByte;
				d.shift = 0.0;
				d.scale = 1.0;
				// Left unfilled because the comparison below writes every element.
				auto binary = std::make_shared<SharedImage>(d, MemImage::Fill::Uninitialized);
				binary->setMatrix(frame->matrix());
				result->add(std::move(binary));
			}
		}
		// On the GPU side the kernel runs where each target lives.
		const ImageMath::DeviceStrategy device = prepareInputForDevice(*images) == ImageMath::CPU ? ImageMath::CPU : ImageMath::Any;

		for (int i = 0; i < images->size(); ++i)
		{
			ImageMath::Array<SharedImage> target(*result->get(i));
			target = (ImageMath::Array<const SharedImage>(*images->get(i)) > p_value.value()).capStrategy(device);
		}
		setWindowLevel(*result, 1.0, 0.5);
		return result;
	}

	std::shared_ptr<SharedImageSet> ThresholdOperation::processVectors(std::shared_ptr<SharedImageSet> vectors) const
	{
		return processImages(std::move(vectors));
	}
} // namespace Quorvane::ML

QV_OPERATION_REGISTRAR(ThresholdOperation);
