#include "ml/operations/intensity/NormalizePercentileOperation.h"

#include "host/core/Log.h"
#include "host/imagemath/ImageMath.h"
#include "host/imaging/Mask.h"
#include "host/imaging/SharedImageSet.h"

#include <cmath>
#include <limits>

namespace Quorvane::ML
{
	NormalizePercentileOperation::NormalizePercentileOperation(float minPercentile, float maxPercentile, bool clampValues, bool ignoreZeros)
	    : IntensityOperation("NormalizePercentileOperation", ProcessingPolicy::EverythingButLabels)
	{
		p_minPercentile = minPercentile;
		p_maxPercentile = maxPercentile;
		p_clampValues = clampValues;
		p_ignoreZeros = ignoreZeros;
	}

	bool NormalizePercentileOperation::configure(const Properties& properties)
	{
		if (properties.contains("min_outlier") || properties.contains("max_outlier"))
			warnOperationUnexpectedBehaviour("Parameters 'min_outlier' or 'max_outlier' are not supported anymore");
		return IntensityOperation::configure(properties);
	}

	std::string NormalizePercentileOperation::parameterError() const
	{
		const std::string error = finiteError("min_percentile", p_minPercentile.value());
		return error.empty() ? finiteError("max_percentile", p_maxPercentile.value()) : error;
	}

	std::pair<double, double> NormalizePercentileOperation::percentileValues(const SharedImage& frame) const
	{
		using namespace ImageMath;
		const std::vector<double> fractions = {double(p_minPercentile.value()), double(p_maxPercentile.value())};
		const double NaN = std::numeric_limits<double>::quiet_NaN();
		const Array<const SharedImage> x(frame);
		Eigen::VectorXd q;
		// Values that do not count become NaN, which the selection leaves out; 0 / 0 is NaN.
		if (p_ignoreZeros.value())
			q = (x / (x != 0.0)).pooledQuantiles(fractions);
		else if (frame.mask())
		{
			SharedImage mask(frame.mask()->createMaskImage(frame, false));
			const Array<const SharedImage> counts(mask, true);
			q = counts.select(x, NaN).pooledQuantiles(fractions);
		}
		else
			q = x.pooledQuantiles(fractions);
		return {q[0], q[1]};
	}

	std::shared_ptr<SharedImageSet> NormalizePercentileOperation::processImages(std::shared_ptr<SharedImageSet> images) const
	{
		if (inputIsEmptyOrNull(images.get()))
			return images;
		requireValidParameters();
		const float lower = p_minPercentile.value(), upper = p_maxPercentile.value();
		if (lower < 0.0f || lower > 1.0f || upper < 0.0f || upper > 1.0f)
			throwOperationError("Min/max percentiles must be in [0;1]");
		prepareInputForDevice(*images);
		images = floatInput(std::move(images));
		for (const auto& frame : images->images())
		{
			auto [lo64, hi64] = percentileValues(*frame);
			float lo = float(lo64), hi = float(hi64);
			QV_LOG_TRACE(logCategory(), "minPercentileValue = {}", lo);
			QV_LOG_TRACE(logCategory(), "maxPercentileValue = {}", hi);
			// No values to count: everything becomes 0 (divideIfNotZero with a range of 0).
			if (!std::isfinite(lo) || !std::isfinite(hi))
				lo = hi = 0.0f;
			const float range = hi - lo;
			ImageMath::Array<SharedImage> x(*frame);
			const auto scaled = (x - lo).divideIfNotZero(range);
			if (p_clampValues.value() && p_ignoreZeros.value())
				x = (x != 0.0) * scaled.clamp(0.0, 1.0);
			else if (p_clampValues.value())
				x = scaled.clamp(0.0, 1.0);
			else if (p_ignoreZeros.value())
				x = (x != 0.0) * scaled;
			else
				x = scaled;
		}
		setWindowLevel(*images, 1.0, 0.5);
		return images;
	}
} // namespace Quorvane::ML
