/*
 * Applies a factor and a bias to a whole image set in one image-math assignment that reads and
 * writes the same images. Vectors take the image path.
 */
#include "ml/operations/intensity/LinearIntensityMappingOperation.h"

#include "host/imagemath/ImageMath.h"
#include "host/imaging/SharedImageSet.h"
#include "ml/framework/OperationFactory.h"

namespace Quorvane::ML
{
	LinearIntensityMappingOperation::LinearIntensityMappingOperation(double factor, double bias)
	    : Operation("LinearIntensityMappingOperation", ProcessingPolicy::EverythingButLabels)
	{
		// These assignments replace the parameters' declared defaults of 0, so an operation built
		// without arguments is the identity and does not map everything to 0.
		p_factor = factor;
		p_bias = bias;
	}

	LinearIntensityMappingOperation::~LinearIntensityMappingOperation() = default;

	std::shared_ptr<SharedImageSet> LinearIntensityMappingOperation::processImages(std::shared_ptr<SharedImageSet> images) const
	{
		if (inputIsEmptyOrNull(images.get()))
			return images;
		const ImageMath::DeviceStrategy device = prepareInputForDevice(*images);
		// The resolved device decides: on the CPU a frame that still has a GPU copy is not taken there.
		const ImageMath::DeviceStrategy cap = device == ImageMath::GPU ? ImageMath::GPU : ImageMath::CPU;
		ImageMath::Array<SharedImageSet> x(*images);
		// With factor 2 and bias −100, an intensity of 300 becomes 500. The cap belongs to the
		// whole expression, evaluated on assignment.
		x = (p_factor.value() * x + p_bias.value()).capStrategy(cap);
		return images;
	}

	std::shared_ptr<SharedImageSet> LinearIntensityMappingOperation::processVectors(std::shared_ptr<SharedImageSet> vectors) const
	{
		return processImages(std::move(vectors));
	}
} // namespace Quorvane::ML

QV_OPERATION_REGISTRAR(LinearIntensityMappingOperation);
