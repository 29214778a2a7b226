/*
 * Turns the per-label voxel overlap of two label maps into four smoothed rates per frame. compute
 * passes computePerLabel to labelResults, which validates the item first and files each rate as a
 * 1 x 1 matrix. computePerLabel checks the frame pairs, then counts them one by one, noting which
 * labels each map holds for the warning at the end. The counting shares one resampler member even
 * though the methods are const, so concurrent calls need separate instances.
 */
#include "ml/metrics/PixelwiseClassificationMetrics.h"

#include "host/imaging/SharedImageSet.h"
#include "ml/DataItem.h"
#include "ml/framework/ImageResampler.h"
#include "ml/metrics/LabelMasks.h"

namespace Quorvane::ML
{
	namespace
	{
		constexpr double kRatioSmoothing = 1e-6;

		// The same term above and below turns 0 / 0 into 1, and 0 of 100 into about 1e-8 instead
		// of 0. Ordinary counts barely move: 50 of 100 gives 0.500000005.
		double rate(double numerator, double denominator)
		{
			return (numerator + kRatioSmoothing) / (denominator + kRatioSmoothing);
		}
	} // namespace

	PixelwiseClassificationMetrics::PixelwiseClassificationMetrics()
	    : m_resampler(std::make_unique<ImageResampler>())
	{
	}

	// Defined here because the header only forward-declares ImageResampler, and unique_ptr needs
	// the complete type to delete it.
	PixelwiseClassificationMetrics::~PixelwiseClassificationMetrics() = default;

	Metric::Scheme PixelwiseClassificationMetrics::dataScheme() const
	{
		return {{"prediction", ElementType::Image}, {"target", ElementType::Image}};
	}

	std::vector<Metric::FrameResults> PixelwiseClassificationMetrics::compute(const DataItem& item) const
	{
		return labelResults(
		    item, [this](const SharedImageSet& p, const SharedImageSet& t) { return computePerLabel(p, t); },
		    [](const FrameRates& frame, const auto& put)
		    {
			    for (const auto& [name, labels] : frame)
				    for (const auto& [label, value] : labels)
					    put(name, label, Eigen::MatrixXd::Constant(1, 1, value));
		    });
	}

	std::vector<PixelwiseClassificationMetrics::FrameRates> PixelwiseClassificationMetrics::computePerLabel(const SharedImageSet& prediction,
	                                                                                                      const SharedImageSet& target) const
	{
		checkLabelMapFrames(prediction, target, "Incompatible input size",
		                    [this](const SharedImage& p, const SharedImage& t)
		                    {
			                    if (p.descriptor().channels != 1 || t.descriptor().channels != 1)
				                    throwMetricError("Both images must have only one channel.");
			                    // Labels are read as bytes; wider label maps would be misread.
			                    requireByteLabels(p, t);
		                    });
		warnOfResampling(*this, prediction, target);

		std::vector<FrameRates> out;
		std::vector<FrameLabels> present;
		for (int i = 0; i < target.size(); ++i)
		{
			FrameOverlap overlap = labelOverlap(*this, prediction, target, i, *m_resampler);
			// Dropping label 0 gives it no rates but leaves overlap.elements unchanged, so its
			// voxels still count as negatives of the other labels.
			overlap.labels.erase(0);
			FrameRates frame;
			// Added even when the frame has no labels, which keeps the entries aligned with the
			// frame numbers.
			FrameLabels& labels = present.emplace_back();
			for (const auto& [label, c] : overlap.labels)
			{
				if (c.predicted > 0.0)
					labels.predicted.insert(label);
				if (c.actual > 0.0)
					labels.actual.insert(label);
				// Over 0/1 masks: the voxels in neither mask, and those outside the target's.
				const double trueNegatives = overlap.elements - (c.predicted + c.actual - c.both);
				const double actualNegatives = overlap.elements - c.actual;
				// With 1000 elements, 100 predicted, 80 actual and 60 in both, precision is 0.6
				// and recall 0.75. The union is 120, so specificity is 880 / 920, about 0.957.
				frame["precision"][label] = rate(c.both, c.predicted);
				frame["recall"][label] = rate(c.both, c.actual);
				frame["specificity"][label] = rate(trueNegatives, actualNegatives);
				// Copies the entry stored above, so recall has to be set first.
				frame["sensitivity"][label] = frame["recall"][label];
			}
			// A frame holding only label 0 adds an empty map, so the results stay one per target
			// frame.
			out.push_back(std::move(frame));
		}
		// The smoothing keeps every rate defined: a rate of no positives is 1, as nothing of it was got wrong.
		warnOfMissingLabels(*this, prediction, target, present,
		                    "scored as none predicted: precision 1 (no false positive), recall and sensitivity near 0",
		                    "scored as none to find: recall and sensitivity 1 (no false negative), precision near 0");
		return out;
	}
} // namespace Quorvane::ML
