#pragma once

#include "ml/metrics/Metric.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace Quorvane::ML
{
	class ImageResampler;

	/// Pixelwise "precision", "recall", "specificity" and "sensitivity" (the same as recall) of every label
	/// other than 0 found in either of two single-channel unsigned 8-bit label maps, frame by frame, the
	/// prediction brought onto the target's grid first. Each rate is (count + 1e-6) / (count + 1e-6) of the
	/// label's true positives over predicted positives, true positives over actual positives, and true
	/// negatives over actual negatives. Results "<rate>_<label>" (registered as "PixelwiseClassificationMetrics").
	class PixelwiseClassificationMetrics : public Metric
	{
	public:
		/// Rate name → label → rate.
		using FrameRates = std::map<std::string, std::map<int, double>>;

		PixelwiseClassificationMetrics();
		~PixelwiseClassificationMetrics() override;

		Scheme dataScheme() const override;
		bool scoresLabelMaps() const override { return true; }
		std::vector<FrameResults> compute(const DataItem& item) const override;

		/// The rates per frame; every frame is checked before the first is counted.
		std::vector<FrameRates> computePerLabel(const SharedImageSet& prediction, const SharedImageSet& target) const;

	private:
		std::unique_ptr<ImageResampler> m_resampler;
	};
} // namespace Quorvane::ML
