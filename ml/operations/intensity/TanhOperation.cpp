/*
 * Replaces each value v of the images by tanh(scale * v) in place. processImages hands ImageMath
 * the function twice, as a lambda in double precision and as the GLSL expression of glslText, so a
 * change to one must be made to the other.
 */
#include "ml/operations/intensity/TanhOperation.h"

#include "host/imagemath/ImageMath.h"
#include "host/imaging/SharedImageSet.h"
#include "ml/framework/OperationFactory.h"

#include <fmt/core.h>

#include <cmath>

namespace Quorvane::ML
{
	TanhOperation::TanhOperation(float scale)
	    : IntensityOperation("TanhOperation", ProcessingPolicy::EverythingButLabels)
	{
		p_scale = scale;
	}

	std::string TanhOperation::glslText(const std::string& a) const
	{
		// The scale multiplies the argument, as in the sigmoid: the default 1 is the plain tangent.
		return p_scale.value() == 1.0f ? fmt::format("tanh({})", a) : fmt::format("tanh({} * ({}))", glslFloat(p_scale.value()), a);
	}

	std::shared_ptr<SharedImageSet> TanhOperation::processImages(std::shared_ptr<SharedImageSet> images) const
	{
		// An empty or null set goes back before the parameters are looked at.
		if (inputIsEmptyOrNull(images.get()))
			return images;
		requireValidParameters();
		prepareInputForDevice(*images);
		const double k = p_scale.value();
		ImageMath::Array<SharedImageSet> x(*images);
		x = ImageMath::unaryLambda(
		    x, [k](double v) { return std::tanh(k * v); }, [this](const std::string& a) { return glslText(a); });
		// A window of 2 around level 0 shows [-1, 1], the range of tanh.
		setWindowLevel(*images, 2.0, 0.0);
		return images;
	}

	std::shared_ptr<SharedImageSet> TanhOperation::processVectors(std::shared_ptr<SharedImageSet> vectors) const
	{
		return processImages(std::move(vectors));
	}
} // namespace Quorvane::ML

QV_OPERATION_REGISTRAR(TanhOperation);
