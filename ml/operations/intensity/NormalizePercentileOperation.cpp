/*
 * Finds two percentile intensities per frame and maps them linearly to 0 and 1. processImages
 * first tries countedPercentiles on the frames as they arrive, then converts the set to float and
 * calls percentileValues for the frames that gave no counted result. A frame without usable values
 * is reported as NaN, which processImages turns into a range of 0. The rescaling overwrites the
 * frames of the converted set, which is the one returned.
 */
#include "ml/operations/intensity/NormalizePercentileOperation.h"

#include "host/core/Log.h"
#include "host/imagemath/ImageMath.h"
#include "host/imaging/Mask.h"
#include "host/imaging/SharedImageSet.h"
#include "ml/framework/OperationFactory.h"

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

	// Names one problem at a time: the maximum is looked at once the minimum is finite. The range
	// [0, 1] is tested in processImages, not here.
	std::string NormalizePercentileOperation::parameterError() const
	{
		const std::string error = finiteError("min_percentile", p_minPercentile.value());
		return error.empty() ? finiteError("max_percentile", p_maxPercentile.value()) : error;
	}

	std::optional<std::pair<double, double>> NormalizePercentileOperation::countedPercentiles(const SharedImage& frame) const
	{
		// An empty result means that counting does not apply, and processImages falls back to
		// percentileValues; a frame with a mask goes that way.
		const auto counted = frame.mask() ? std::nullopt : countValues(frame);
		if (!counted)
			return std::nullopt;
		// The channels pooled; a zero that does not count has no count.
		std::vector<std::pair<double, uint64_t>> pooled;
		uint64_t n = 0;
		for (size_t v = 0; v < counted->values.size(); ++v)
		{
			// The same value is added up over the channels, because one pair of percentiles serves
			// the whole frame.
			uint64_t count = 0;
			for (const auto& channel : counted->counts)
				count += channel[v];
			if (count == 0 || (p_ignoreZeros.value() && counted->values[v] == 0.0f))
				continue;
			pooled.emplace_back(counted->values[v], count);
			n += count;
		}
		const double NaN = std::numeric_limits<double>::quiet_NaN();
		// NaN is an answer, unlike the empty result: the frame was counted but nothing in it takes
		// part, so processImages does not search it again.
		if (n == 0)
			return std::make_pair(NaN, NaN);
		// If 10 occurs three times and 20 once, n is 4; a percentile of 0.5 has rank 2, which
		// falls among the tens and gives 10.
		return std::make_pair(valueAtRank(pooled, quantileRank(p_minPercentile.value(), n)),
		                      valueAtRank(pooled, quantileRank(p_maxPercentile.value(), n)));
	}

	std::pair<double, double> NormalizePercentileOperation::percentileValues(const SharedImage& frame) const
	{
		using namespace ImageMath;
		// This order makes q[0] the value at the minimum percentile and q[1] the one at the
		// maximum.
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
		// Comparisons with NaN are false, so this test relies on requireValidParameters having
		// refused NaN before it.
		if (lower < 0.0f || lower > 1.0f || upper < 0.0f || upper > 1.0f)
			throwOperationError("Min/max percentiles must be in [0;1]");
		prepareInputForDevice(*images);
		// Integer frames are counted before their conversion to float.
		std::vector<std::optional<std::pair<double, double>>> counted;
		// Frames that cannot be counted get an empty entry too, so that index i still belongs to
		// frame i in the loop below.
		for (const auto& frame : images->images())
			counted.push_back(countedPercentiles(*frame));
		images = floatInput(std::move(images));
		for (size_t i = 0; i < images->images().size(); ++i)
		{
			const auto& frame = images->images()[i];
			auto [lo64, hi64] = counted[i] ? *counted[i] : percentileValues(*frame);
			float lo = float(lo64), hi = float(hi64);
			QV_LOG_TRACE(logCategory(), "minPercentileValue = {}", lo);
			QV_LOG_TRACE(logCategory(), "maxPercentileValue = {}", hi);
			// No values to count: everything becomes 0 (divideIfNotZero with a range of 0).
			if (!std::isfinite(lo) || !std::isfinite(hi))
				lo = hi = 0.0f;
			// With lo = 20 and hi = 220 the range is 200: 120 becomes 0.5, and 270 becomes 1.25,
			// or 1 when clamped.
			const float range = hi - lo;
			ImageMath::Array<SharedImage> x(*frame);
			// Zeros left out of the percentiles are rescaled like every other pixel.
			const auto scaled = (x - lo).divideIfNotZero(range);
			if (p_clampValues.value())
				x = scaled.clamp(0.0, 1.0);
			else
				x = scaled;
		}
		setWindowLevel(*images, 1.0, 0.5);
		return images;
	}
} // namespace Quorvane::ML

QV_OPERATION_REGISTRAR(NormalizePercentileOperation);
