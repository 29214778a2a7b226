/*
 * Scores the overlap of two label maps with one Dice value per label and frame. The frames are
 * checked first, then a warning is given for those on differing grids, and then voxel counts from
 * labelOverlap() are turned into scores. The labels seen on either side are collected along the
 * way for one closing warning about those that only one map holds.
 */
#include "ml/metrics/DiceMetric.h"

#include "host/imaging/SharedImageSet.h"
#include "ml/DataItem.h"
#include "ml/framework/ImageResampler.h"
#include "ml/metrics/LabelMasks.h"

namespace Quorvane::ML
{
	namespace
	{
		// Added above and below the fraction line, so a label with no counted voxel on either side
		// does not divide zero by zero.
		constexpr double kSmoothing = 1e-6;
	}

	DiceMetric::DiceMetric(bool ignoreBackground)
	    : m_resampler(std::make_unique<ImageResampler>())
	{
		p_ignoreBackground.setValue(ignoreBackground);
	}

	// Defined here because the header only declares ImageResampler, and unique_ptr needs the
	// complete type to delete it.
	DiceMetric::~DiceMetric() = default;

	Metric::Scheme DiceMetric::dataScheme() const
	{
		return {{"prediction", ElementType::Image}, {"target", ElementType::Image}};
	}

	std::vector<Metric::FrameResults> DiceMetric::compute(const DataItem& item) const
	{
		return labelResults(
		    item, [this](const SharedImageSet& p, const SharedImageSet& t) { return computeDice(p, t); },
		    [](const std::map<int, double>& frame, const auto& put)
		    {
			    for (const auto& [label, dice] : frame)
				    put("dice", label, Eigen::MatrixXd::Constant(1, 1, dice));
		    });
	}

	std::vector<std::map<int, double>> DiceMetric::computeDice(const SharedImageSet& prediction, const SharedImageSet& target) const
	{
		// Has to come first: the steps below take the same frame index from both sets and count
		// labels as byte values.
		checkLabelMapFrames(prediction, target, "Incompatible number of frames",
		                    [this](const SharedImage& p, const SharedImage& t) { requireByteLabels(p, t); });
		warnOfResampling(*this, prediction, target);

		std::vector<std::map<int, double>> out;
		std::vector<FrameLabels> present;
		for (int i = 0; i < target.size(); ++i)
		{
			FrameOverlap overlap = labelOverlap(*this, prediction, target, i, *m_resampler);
			// Removed before the loop, so the background is neither scored nor named in the
			// warning; erasing a label that is not there does nothing.
			if (p_ignoreBackground.value())
				overlap.labels.erase(0);
			std::map<int, double> frame;
			// Added even when the frame has no labels, since the warning uses the position in this
			// list as the frame number.
			FrameLabels& labels = present.emplace_back();
			for (const auto& [label, c] : overlap.labels)
			{
				// With 40 voxels predicted, 50 in the target and 30 in both, this is 60 / 90,
				// about 0.667. A label of 100 voxels on one side only gets about 1e-8.
				frame[label] = (2.0 * c.both + kSmoothing) / (kSmoothing + c.predicted + c.actual);
				if (c.predicted > 0.0)
					labels.predicted.insert(label);
				if (c.actual > 0.0)
					labels.actual.insert(label);
			}
			out.push_back(std::move(frame));
		}
		// The smoothing keeps such a score defined; it is that of no overlap, near 0 however large the label.
		warnOfMissingLabels(*this, prediction, target, present, "scored as no overlap, dice near 0");
		return out;
	}
} // namespace Quorvane::ML
