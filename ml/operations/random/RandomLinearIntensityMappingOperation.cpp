/*
 * Draws a factor around 1 and a bias proportional to the reference image's intensity span, and
 * stores both in the wrapped linear mapping. randomizeOperation gets the span from intensityRange,
 * which reads stored extremes for small integer types on the CPU and runs per-channel reductions
 * otherwise. When no finite range is found, nothing is drawn and the twin keeps its factor and
 * bias.
 */
#include "ml/operations/random/RandomLinearIntensityMappingOperation.h"

#include "host/imagemath/Conversion.h"
#include "host/imagemath/ImageMath.h"
#include "host/imagemath/StoredExtremes.h"
#include "host/imaging/SharedImageSet.h"
#include "ml/elements/ImageElement.h"
#include "ml/framework/OperationFactory.h"
#include "ml/operations/intensity/IntensityOperation.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace Quorvane::ML
{
	RandomLinearIntensityMappingOperation::RandomLinearIntensityMappingOperation(double randomRange, double probability)
	    : RandomOperation("RandomLinearIntensityMappingOperation", std::make_unique<LinearIntensityMappingOperation>(1.0, 0.0), probability)
	{
		p_randomRange = randomRange;
		// Both are redrawn together by randomizeOperation, factor first.
		setRandomizedParameters({&twin().p_factor, &twin().p_bias});
	}

	RandomLinearIntensityMappingOperation::~RandomLinearIntensityMappingOperation() = default;

	// Gives the lowest and highest finite intensity over the channels as (low, high), or nothing
	// when either is missing. The caller chooses the device.
	std::optional<std::pair<double, double>> RandomLinearIntensityMappingOperation::intensityRange(const SharedImage& image,
	                                                                                               ImageMath::DeviceStrategy device)
	{
		const ImageDescriptor& d = image.descriptor();
		const PixelType type = d.pixelType;
		if (device == ImageMath::CPU &&
		    (type == PixelType::Byte || type == PixelType::UByte || type == PixelType::Short || type == PixelType::UShort))
		{
			// The smallest per-channel minimum and the largest maximum are the extremes of all elements: for 8- and
			// 16-bit images one pass over the stored values finds both.
			const auto stored = ImageMath::storedExtremes(*image.mem());
			if (!stored)
				return std::nullopt;
			const double a = ImageMath::Conversion::load(stored->first, d.shift, d.scale, false);
			const double b = ImageMath::Conversion::load(stored->second, d.shift, d.scale, false);
			if (!std::isfinite(a) || !std::isfinite(b))
				return std::nullopt;
			// Conversion can reverse the order: with a scale of -1 and no shift, stored 0 and 255
			// read as 0 and -255, and the pair has to come out as (-255, 0).
			return std::make_pair(std::min(a, b), std::max(a, b));
		}
		const auto x = ImageMath::Array<const SharedImage>(image).capStrategy(device);
		const auto [lows, highs] = x.minMax();
		// A channel without a finite value keeps the reductions' start values (or infinities): it does not count.
		double lo = std::numeric_limits<double>::infinity(), hi = -std::numeric_limits<double>::infinity();
		for (Eigen::Index c = 0; c < std::min(lows.size(), highs.size()); ++c)
		{
			// Written as a negated comparison so that NaN extremes are skipped as well as reversed
			// ones.
			if (!(lows[c] <= highs[c]))
				continue;
			// The two ends are judged separately: a channel from minus infinity to 5 still offers
			// 5 as a maximum. Channels of (0, 100) and (-5, 40) combine to (-5, 100).
			if (std::isfinite(lows[c]))
				lo = std::min(lo, lows[c]);
			if (std::isfinite(highs[c]))
				hi = std::max(hi, highs[c]);
		}
		// Still infinite here means that no channel supplied that end.
		if (!std::isfinite(lo) || !std::isfinite(hi))
			return std::nullopt;
		return std::make_pair(lo, hi);
	}

	void RandomLinearIntensityMappingOperation::randomizeOperation(const DataElement* reference)
	{
		const auto* element = dynamic_cast<const ImageElement*>(reference);
		const SharedImageSet* set = element ? element->sis().get() : nullptr;
		const SharedImage* image = set && set->size() > 0 ? set->get(-1) : nullptr;
		if (!image)
			return;
		// The reductions run where the twin will map.
		const ImageMath::DeviceStrategy device = twin().deviceFor(set) == ImageMath::GPU ? ImageMath::GPU : ImageMath::CPU;
		const auto range = intensityRange(*image, device);
		// Returning before the first draw also leaves the generator where it was.
		if (!range)
			return;
		const float r = static_cast<float>(p_randomRange.value());
		twin().p_factor = double(randomGenerator().getUniformReal(1.0f - r, r + 1.0f));
		// The span is multiplied in double and rounded afterwards. For intensities from -100 to
		// 300 and a "random_range" of 0.1, the bias lies within ±40 and the factor between 0.9 and
		// 1.1. A constant image has a span of 0 and so a bias of 0.
		const float l = static_cast<float>((range->second - range->first) * p_randomRange.value());
		twin().p_bias = double(randomGenerator().getUniformReal(-l, l));
	}

	// Finiteness is the one condition added to the base's checks; the image's span is not known
	// until an item arrives.
	std::string RandomLinearIntensityMappingOperation::parameterError() const
	{
		std::string error = RandomOperation::parameterError();
		if (error.empty())
			error = IntensityOperation::finiteError("random_range", p_randomRange.value());
		return error;
	}
} // namespace Quorvane::ML

QV_OPERATION_REGISTRAR(RandomLinearIntensityMappingOperation);
