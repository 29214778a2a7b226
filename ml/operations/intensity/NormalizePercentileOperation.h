#pragma once

#include "ml/operations/intensity/IntensityOperation.h"

#include <optional>

namespace Quorvane::ML
{
	/// Rescales each frame linearly so that the intensity at "min_percentile" becomes 0 and the one at
	/// "max_percentile" becomes 1 (registered as "NormalizePercentile"); optionally clamped to [0, 1]. The two
	/// values are the ranks ⌊q · n⌋ of the frame's n intensities, all channels together, found by selection;
	/// NaN takes no part, nor do pixels outside the frame's mask, nor (with "ignore_zeros") pixels of intensity
	/// 0, which also stay 0. A frame whose two values coincide, or that has no values, becomes 0. The result is
	/// float (see floatInput). The display window becomes [0, 1]. The percentiles must lie in [0, 1].
	class NormalizePercentileOperation : public IntensityOperation
	{
	public:
		explicit NormalizePercentileOperation(float minPercentile = 0.0f, float maxPercentile = 1.0f, bool clampValues = false,
		                                      bool ignoreZeros = false);

		/// Warns about the retired "min_outlier" and "max_outlier" before the base's configuration.
		bool configure(const Properties& properties) override;
		std::string parameterError() const override;
		bool doesNotModifyInput() const override { return false; }
		std::shared_ptr<SharedImageSet> processImages(std::shared_ptr<SharedImageSet> images) const override;

		/// The intensities at the two percentiles of a frame (NaN when it has no values to count).
		std::pair<double, double> percentileValues(const SharedImage& frame) const;
		/// The same from the counted values of an integer frame without a mask; empty for other frames.
		std::optional<std::pair<double, double>> countedPercentiles(const SharedImage& frame) const;

		OperationParameter<float> p_minPercentile{"min_percentile", 0.0f, this, ParamRequired::Yes, "min"};
		OperationParameter<float> p_maxPercentile{"max_percentile", 1.0f, this, ParamRequired::Yes, "max"};
		OperationParameter<bool> p_clampValues{"clamp_values", false, this};
		OperationParameter<bool> p_ignoreZeros{"ignore_zeros", false, this};
	};
} // namespace Quorvane::ML
