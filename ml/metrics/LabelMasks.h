#pragma once

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace Quorvane
{
	class SharedImage;
	class SharedImageSet;
}

namespace Quorvane::ML
{
	class ImageResampler;
	class Metric;

	// Kernels of the label metrics; not part of the metrics' interface.

	/// A new one-frame set (the label map's attributes and components) whose frame is 1 where frame `frame` of
	/// the label map stores `label` and 0 everywhere else, as unsigned 8-bit values in the frame's geometry.
	/// With a margin m (0 or more) the mask is cut to the box around its foreground (channel 0) widened by m
	/// voxels on each side and kept within the frame; every voxel keeps its world position. An empty mask is
	/// not cut.
	std::shared_ptr<SharedImageSet> extractBinaryMaskFromLabelMap(const SharedImageSet& labelMap, int frame, int label,
	                                                              std::optional<int> margin);

	/// Pixel counts of one label: in the prediction, in the target, and in both.
	struct LabelCounts
	{
		double predicted = 0.0;
		double actual = 0.0;
		double both = 0.0;
	};

	/// The counts of every value that occurs in either unsigned 8-bit frame, over all channels, with the
	/// prediction on the target's grid, and the number of values of the target frame. Frames on one grid are
	/// counted together in one pass (a joint count of both values); otherwise each label's prediction mask
	/// is resampled onto its target mask (nearest neighbour) before the overlap sums. A resampling that gives
	/// nothing is the metric's error.
	struct FrameOverlap
	{
		std::map<int, LabelCounts> labels;
		double elements = 0.0;
	};
	FrameOverlap labelOverlap(const Metric& metric, const SharedImageSet& prediction, const SharedImageSet& target, int frame,
	                          ImageResampler& resampler);
	/// The labels of one frame that the prediction and the target hold, of those a metric scores.
	struct FrameLabels
	{
		std::set<int> predicted;
		std::set<int> actual;
	};
	/// The values 0 to 255 that a frame stores, in any channel, as stored (without shift or scale).
	std::set<int> storedLabels(const SharedImage& frame);
	/// The warnings of the metric for labels that only one of the maps holds: those of the target missing from the
	/// prediction, then those of the prediction missing from the target, each label named (with its frames where the
	/// sets have several) and followed by what the metric gives them: `consequence` for both, or
	/// `notPredicted` and `notInTarget` each for its own.
	void warnOfMissingLabels(const Metric& metric, const SharedImageSet& prediction, const SharedImageSet& target,
	                         const std::vector<FrameLabels>& frames, const std::string& consequence);
	void warnOfMissingLabels(const Metric& metric, const SharedImageSet& prediction, const SharedImageSet& target,
	                         const std::vector<FrameLabels>& frames, const std::string& notPredicted, const std::string& notInTarget);

	/// One warning of the metric when labelOverlap resamples frames of the prediction onto the target's grid, which
	/// onto which: the scores are then those of the resampled prediction.
	void warnOfResampling(const Metric& metric, const SharedImageSet& prediction, const SharedImageSet& target);
} // namespace Quorvane::ML
