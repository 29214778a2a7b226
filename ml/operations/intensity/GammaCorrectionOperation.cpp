#include "ml/operations/intensity/GammaCorrectionOperation.h"

#include "host/imagemath/ImageMath.h"
#include "host/imaging/SharedImageSet.h"
#include "ml/framework/OperationFactory.h"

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
			// One range over all channels; NaN never takes part in it. The range is held in single precision and
			// its width subtracted there before it is widened: y = d · ((x − m) / d)^γ + m with
			// d = double(float(M) − float(m)) and m = double(float(m)).
			const float low = static_cast<float>(x.min().minCoeff());
			const float high = static_cast<float>(x.max().maxCoeff());
			const double m = low;
			const double d = static_cast<double>(high - low);
			// A constant frame stays as it is (its curve would be 0 / 0).
			if (!(d > 0.0) || !std::isfinite(d))
				continue;
			// A range narrowed upwards can put the smallest value just below m: the bound keeps it from 0, below
			// which pow (the GPU's above all) is undefined.
			const auto t = ImageMath::max((x - m) / d, 0.0);
			// t¹ is t exactly, without a pow per element; any other exponent goes through pow, whose result is not
			// always the correctly rounded one that t · t would give for 2.
			if (gamma == 1.0)
				x = t * d + m;
			else
				x = ImageMath::pow(t, gamma) * d + m;
		}
		return images;
	}
} // namespace Quorvane::ML

QV_OPERATION_REGISTRAR(GammaCorrectionOperation);
