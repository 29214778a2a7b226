#pragma once

#include "host/core/Parameter.h"
#include "ml/metrics/Metric.h"

#include <map>
#include <memory>
#include <vector>

namespace Quorvane::ML
{
	class ImageResampler;

	/// Dice overlap of every label of a predicted and a target label map (unsigned 8-bit, label modality), frame
	/// by frame: (2·|P∩T| + 1e-6) / (|P| + |T| + 1e-6) with P the label's voxels in the prediction brought onto the
	/// target's grid and T those of the target. Labels are the values found in either frame, background (0)
	/// left out when "ignore_background" is set. Results "dice_<label>" (registered as "DiceMetric").
	class DiceMetric : public Metric
	{
	public:
		explicit DiceMetric(bool ignoreBackground = true);
		~DiceMetric() override;

		Scheme dataScheme() const override;
		bool scoresLabelMaps() const override { return true; }
		std::vector<FrameResults> compute(const DataItem& item) const override;

		/// Label value → Dice coefficient, per frame.
		std::vector<std::map<int, double>> computeDice(const SharedImageSet& prediction, const SharedImageSet& target) const;

		Parameter<bool> p_ignoreBackground{"ignore_background", true, this};

	private:
		std::unique_ptr<ImageResampler> m_resampler;
	};
} // namespace Quorvane::ML
