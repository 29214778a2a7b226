/*
 * Applies one logistic function to images and vectors alike, overwriting the set it is given; the
 * function exists twice, as a C++ lambda and as the shader text from glslText.
 */
#include "ml/operations/intensity/SigmoidOperation.h"

#include "host/imagemath/ImageMath.h"
#include "host/imaging/SharedImageSet.h"
#include "ml/framework/OperationFactory.h"

#include <fmt/core.h>

#include <cmath>


namespace Quorvane::ML
{
	SigmoidOperation::SigmoidOperation(float scale)
	    : IntensityOperation("SigmoidOperation", ProcessingPolicy::EverythingButLabels)
	{
		p_scale = scale;
	}

	std::string SigmoidOperation::glslText(const std::string& a) const
	{
		// A negative scale is written in parentheses, so the minus before it stays a valid expression.
		return fmt::format("1.0f / (1.0f + exp(-{} * ({})))", glslFloat(p_scale.value()), a);
	}

	std::shared_ptr<SharedImageSet> SigmoidOperation::processImages(std::shared_ptr<SharedImageSet> images) const
	{
		if (inputIsEmptyOrNull(images.get()))
			return images;
		requireValidParameters();
		prepareInputForDevice(*images);
		const double k = p_scale.value();
		ImageMath::Array<SharedImageSet> x(*images);
		// Both forms must stay the same formula, or results would depend on the device. With scale
		// 2, an intensity of 0 gives 0.5 and 1 gives 1 / (1 + e^-2), about 0.88.
		x = ImageMath::unaryLambda(
		    x, [k](double v) { return 1.0 / (1.0 + std::exp(-v * k)); }, [this](const std::string& a) { return glslText(a); });
		setWindowLevel(*images, 1.0, 0.5);
		return images;
	}

	std::shared_ptr<SharedImageSet> SigmoidOperation::processVectors(std::shared_ptr<SharedImageSet> vectors) const
	{
		return processImages(std::move(vectors));
	}
} // namespace Quorvane::ML

QV_OPERATION_REGISTRAR(SigmoidOperation);
