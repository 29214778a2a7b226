#include "ml/operations/intensity/GammaCorrectionOperation.h"

#include "host/imagemath/ImageMath.h"
#include "host/imaging/SharedImageSet.h"

#include <cmath>

namespace Quorvane::ML
{
	GammaCorrectionOperation::GammaCorrectionOperation(double gamma)
	    : IntensityOperation("GammaCorrectionOperation", ProcessingPolicy::EverythingButLabels)
	{
		p_gamma = gamma;
	}

	std::string GammaCorrectionOperation::parameterError() const
	{
		std::string error = finiteError("gamma", p_gamma.value());
		if (error.empty() && !(p_gamma.value() > 0.0))
			error = "Parameter 'gamma' must be above 0";
		return error;
	}

	std::shared_ptr<SharedImageSet> GammaCorrectionOperation::processImages(std::shared_ptr<SharedImageSet> images) const
	{
		if (inputIsEmptyOrNull(images.get()))
			return images;
		requireValidParameters();
		prepareInputForDevice(*images);
		const double gamma = p_gamma.value();
		for (const auto& frame : images->images())
		{
			ImageMath::Array<SharedImage> x(*frame);
			// One range over all channels; NaN never takes part in it.
			const double m = x.min().minCoeff();
			const double d = x.max().maxCoeff() - m;
			if (!(d > 0.0) || !std::isfinite(d))
				continue;
			// The clamp keeps rounding from reaching below 0, where the GPU's pow is undefined.
			const auto t = ((x - m) / d).clamp(0.0, 1.0);
			// The common exponents without a pow per element: t¹ is t, and t · t is the correctly rounded square.
			if (gamma == 1.0)
				x = t * d + m;
			else if (gamma == 2.0)
				x = t * t * d + m;
			else
				x = ImageMath::pow(t, gamma) * d + m;
		}
		return images;
	}
} // namespace Quorvane::ML
