/*
 * Flips the sign of image intensities in place, either by negating a frame's values or by
 * mirroring its stored range. Vectors take the image path. The set is readied for its device
 * first, then the selected frames are rewritten, and the display level follows last.
 */
#include "ml/operations/intensity/InvertOperation.h"

#include "host/imagemath/ImageMath.h"
#include "host/imaging/SharedImageSet.h"
#include "ml/framework/OperationFactory.h"

#include <cstdint>

namespace Quorvane::ML
{
	namespace
	{
		/// The largest stored value of an unsigned pixel type, 0 for the others.
		double unsignedMaximum(PixelType t)
		{
			switch (t)
			{
			case PixelType::UByte:
				return 255.0;
			case PixelType::UShort:
				return 65535.0;
			case PixelType::UInt:
				return 4294967295.0;
			default:
				return 0.0;
			}
		}
	} // namespace

	InvertOperation::InvertOperation()
	    : IntensityOperation("InvertOperation", ProcessingPolicy::EverythingButLabels)
	{
	}

	std::shared_ptr<SharedImageSet> InvertOperation::processImages(std::shared_ptr<SharedImageSet> images) const
	{
		if (inputIsEmptyOrNull(images.get()))
			return images;
		prepareInputForDevice(*images);
		forEachSelectedFrame(*images,
		                     [](SharedImage& frame)
		                     {
			                     ImageDescriptor d = frame.descriptor();
			                     const double top = unsignedMaximum(d.pixelType);
			                     // Signed and floating-point frames report 0 here and are negated
			                     // directly through their intensities.
			                     if (top == 0.0)
			                     {
				                     ImageMath::Array<SharedImage> x(frame);
				                     x = -x;
				                     return;
			                     }
			                     ImageMath::Array<SharedImage> stored(frame, true);
			                     stored = top - stored;
			                     // Intensity is stored / scale − shift, so the shift must change
			                     // together with the pixels. In 8 bits with scale 2 and shift 10,
			                     // a stored 40 means 10; it becomes 215 with shift 117.5, which
			                     // means −10.
			                     d.shift = top / d.scale - d.shift;
			                     frame.setDescriptor(d);
		                     });
		negateDisplayLevel(*images);
		return images;
	}

	std::shared_ptr<SharedImageSet> InvertOperation::processVectors(std::shared_ptr<SharedImageSet> vectors) const
	{
		return processImages(std::move(vectors));
	}
} // namespace Quorvane::ML

QV_OPERATION_REGISTRAR(InvertOperation);
