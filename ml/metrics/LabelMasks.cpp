/*
 * Supplies the label metrics with voxel counts, binary masks and warnings. Overlap is counted in
 * one of two ways: byte frames on the same grid go through a single joint count, and others get a
 * pair of masks per label, with the prediction's mask resampled onto the target's. The same grid
 * test decides which frames the resampling warning names, so warning and counting agree for byte
 * label maps. Functions that take both sets expect the prediction to have a frame for each one of
 * the target.
 */
#include "ml/metrics/LabelMasks.h"

#include "host/core/StringUtils.h"
#include "host/imagemath/ImageMath.h"
#include "host/imaging/GridComparison.h"
#include "host/imaging/SharedImageSet.h"
#include "host/imaging/algorithms/DistanceMaps.h"
#include "ml/framework/ImageResampler.h"
#include "ml/metrics/Metric.h"
#include "ml/patching/FrameKernels.h"

#include <fmt/core.h>

#include <algorithm>
#include <map>
#include <set>
#include <utility>

namespace Quorvane::ML
{
	namespace
	{
		using ConstImage = ImageMath::Array<const SharedImage>;
		using ConstSet = ImageMath::Array<const SharedImageSet>;

		/// The same voxels in the same places, channel for channel.
		bool sameGrid(const SharedImage& a, const SharedImage& b)
		{
			// Channels are compared separately because two frames can agree in their grid and
			// still differ in channel count.
			return a.descriptor().channels == b.descriptor().channels && Grids::same(a, b);
		}

		/// "3", "3, 4" or, for sets of several frames, "3 (frame 1), 4 (frames 0, 1)".
		std::string labelList(const std::map<int, std::vector<std::string>>& frames, bool several)
		{
			std::vector<std::string> labels;
			// The map is sorted by label, so the labels are listed in ascending order however the
			// frames were walked.
			for (const auto& [label, in] : frames)
				labels.push_back(
				    std::to_string(label) +
				    (several ? fmt::format(" (frame{} {})", in.size() > 1 ? "s" : "", String::join(in, ", ")) : std::string()));
			return String::join(labels, ", ");
		}
	} // namespace

	std::set<int> storedLabels(const SharedImage& frame)
	{
		std::set<int> values;
		// 256 bins over 0 to 256 are one unit wide, so bin v counts exactly the stored value v.
		// The set merges what the histograms hold.
		for (const ImageMath::Histogram& h : ConstImage(frame, true).histogram(256, 0.0, 256.0))
			for (size_t v = 0; v < h.counts.size(); ++v)
				if (h.counts[v])
					values.insert(int(v));
		return values;
	}

	void warnOfMissingLabels(const Metric& metric, const SharedImageSet& prediction, const SharedImageSet& target,
	                         const std::vector<FrameLabels>& frames, const std::string& consequence)
	{
		warnOfMissingLabels(metric, prediction, target, frames, consequence, consequence);
	}

	void warnOfMissingLabels(const Metric& metric, const SharedImageSet& prediction, const SharedImageSet& target,
	                         const std::vector<FrameLabels>& frames, const std::string& notPredicted, const std::string& notInTarget)
	{
		// Label → the frames it is missing from, for each side.
		std::map<int, std::vector<std::string>> fromPrediction, fromTarget;
		// If frame 0 has labels 1 and 2 in the target and 2 and 3 in the prediction, label 1 is
		// noted as missing from the prediction, label 3 as missing from the target, and label 2
		// not at all.
		for (size_t i = 0; i < frames.size(); ++i)
		{
			for (int label : frames[i].actual)
				if (!frames[i].predicted.count(label))
					fromPrediction[label].push_back(std::to_string(i));
			for (int label : frames[i].predicted)
				if (!frames[i].actual.count(label))
					fromTarget[label].push_back(std::to_string(i));
		}
		const bool several = frames.size() > 1;
		// Builds at most one message per direction, however many labels and frames are concerned.
		// The set that holds the labels is named first, then the one that lacks them.
		const auto warn = [&](const std::map<int, std::vector<std::string>>& missing, const char* holder, const SharedImageSet& holding,
		                      const char* lacking, const SharedImageSet& lacks, const std::string& consequence)
		{
			if (missing.empty())
				return;
			// Counts labels, not frames: one label missing from five frames still reads "Label ...
			// is missing".
			const bool one = missing.size() == 1;
			metric.warnMetric(fmt::format("Label{} {} of the {} '{}' {} missing from the {} '{}': {}", one ? "" : "s",
			                              labelList(missing, several), holder, holding.name(), one ? "is" : "are", lacking, lacks.name(),
			                              consequence));
		};
		warn(fromPrediction, "target", target, "prediction", prediction, notPredicted);
		warn(fromTarget, "prediction", prediction, "target", target, notInTarget);
	}

	std::shared_ptr<SharedImageSet> extractBinaryMaskFromLabelMap(const SharedImageSet& labelMap, int frame, int label,
	                                                              std::optional<int> margin)
	{
		const SharedImage& source = *labelMap.get(frame);
		// A copy of the source's descriptor, so the mask gets the same size; shift 0 and scale 1
		// make its stored 0 and 1 also its real values, whatever scaling the source has.
		ImageDescriptor d = source.descriptor();
		d.pixelType = PixelType::UByte;
		d.shift = 0.0;
		d.scale = 1.0;
		// The memory can stay uninitialized because the comparison below writes every voxel.
		auto mask = std::make_shared<SharedImage>(d, MemImage::Fill::Uninitialized);
		// Set before the cut, so that cropFrame() starts from a mask that already has its place in
		// the world.
		mask->setMatrix(source.matrix());
		mask->setModality(source.modality());
		// Stored values are compared as they are, so no value other than the label survives, however large.
		ImageMath::Array<SharedImage>(*mask, true) = ConstImage(source, true) == double(label);

		// The clone brings the attributes but no frames, so the mask added at the end is the only
		// one.
		std::shared_ptr<SharedImageSet> out = labelMap.clone(SharedImageSet::CloneWithoutFrames);
		if (margin && d.numberOfPixels() > 0)
		{
			// With foreground from 10 to 14 along an axis and a margin of 2, the box runs from 8
			// to 16; in a frame 16 voxels wide it stops at 15. A negative margin counts as 0.
			const DistanceMaps::VoxelBox box = DistanceMaps::foregroundBox(*std::as_const(*mask).mem()).grown(std::max(*margin, 0), d.dimensions());
			if (!box.empty())
				mask = Patching::cropFrame(*mask, box.size(), box.lo, ImageMath::CPU);
		}
		// The pointer holds the full mask or the cut one by now; with no foreground the box is
		// empty and the full mask is kept.
		out->add(std::move(mask));
		// A mask is a label map whatever the source set says, so that it is resampled by nearest neighbour.
		out->setModality(Data::LABEL);
		return out;
	}

	void warnOfResampling(const Metric& metric, const SharedImageSet& prediction, const SharedImageSet& target)
	{
		std::vector<std::string> frames;
		// Only frames that differ are listed, and the message describes the grids of the first of
		// them; with several target frames the others appear by number.
		for (int i = 0; i < target.size(); ++i)
			if (!sameGrid(*prediction.get(i), *target.get(i)))
				frames.push_back(std::to_string(i));
		if (frames.empty())
			return;
		// The list holds the numbers as text for the message, so the first one is parsed back into
		// an index.
		const int first = std::stoi(frames.front());
		const SharedImage &p = *prediction.get(first), &t = *target.get(first);
		// Comes back empty when the grids agree and only the channel counts differ; the message
		// then gives those counts instead.
		std::vector<std::string> where = Grids::differences(p, t);
		if (where.empty())
			where.push_back(fmt::format("{} channels against {}", p.descriptor().channels, t.descriptor().channels));
		metric.warnMetric(fmt::format("The prediction '{}' is resampled onto the grid of the target '{}' ({}, nearest neighbour{}): the "
		                              "scores are those of the resampled prediction",
		                              prediction.name(), target.name(), String::join(where, "; "),
		                              target.size() > 1 ? "; frames " + String::join(frames, ", ") : std::string()));
	}

	FrameOverlap labelOverlap(const Metric& metric, const SharedImageSet& prediction, const SharedImageSet& target, int frame,
	                          ImageResampler& resampler)
	{
		const SharedImage& p = *prediction.get(frame);
		const SharedImage& t = *target.get(frame);
		FrameOverlap out;
		// The joint count needs both frames voxel for voxel in the same place and values below
		// 256, or the pair index could not be taken apart again.
		if (sameGrid(p, t) && p.descriptor().pixelType == PixelType::UByte && t.descriptor().pixelType == PixelType::UByte)
		{
			// Pair p·256 + t counts the voxels predicted p where the target says t: every count in one pass.
			const std::vector<uint64_t> pairs = ImageMath::jointCounts(*p.mem(), *t.mem());
			for (size_t pair = 0; pair < pairs.size(); ++pair)
			{
				// Empty pairs have to be skipped before the map is touched, since operator[] would
				// create an entry for labels that occur in neither frame.
				const double n = double(pairs[pair]);
				if (n == 0.0)
					continue;
				// Pair 770 is 3 * 256 + 2: predicted 3 where the target says 2. Its voxels go to
				// the predicted count of label 3 and the actual count of label 2; only equal
				// values, such as pair 771 for label 3, add to the overlap.
				const int pv = int(pair / 256), tv = int(pair % 256);
				out.labels[pv].predicted += n;
				out.labels[tv].actual += n;
				if (pv == tv)
					out.labels[pv].both += n;
				// Each target value falls into exactly one pair, so the sum ends at the number of
				// values in the frame.
				out.elements += n;
			}
			return out;
		}

		std::set<int> labels = storedLabels(t);
		const std::set<int> predicted = storedLabels(p);
		// Labels from both sides are needed, otherwise one that occurs only in the prediction
		// would get no entry.
		labels.insert(predicted.begin(), predicted.end());
		out.elements = double(t.descriptor().numberOfElements());
		for (int label : labels)
		{
			// Taken without a margin, so both masks span their whole frames and the sums count
			// every voxel of the label on the target's grid.
			const auto targetMask = extractBinaryMaskFromLabelMap(target, frame, label, std::nullopt);
			const auto predictionMask = resampler.resample(*extractBinaryMaskFromLabelMap(prediction, frame, label, std::nullopt),
			                                               targetMask.get(), ImageMath::Any);
			// Tested before the result is dereferenced; the sums below rely on a single frame.
			if (!predictionMask || predictionMask->size() != 1)
				metric.throwMetricError("The prediction could not be resampled onto the target.");
			const ConstSet P(*predictionMask), T(*targetMask);
			// Creates the entry for every label of the union, even when its predicted voxels all
			// vanish in the resampling and the count is 0.
			LabelCounts& c = out.labels[label];
			// Both masks hold only 0 and 1, so the product is 1 exactly where both have the label,
			// and the sums are voxel counts.
			c.both = (P * T).sum().sum();
			c.predicted = P.sum().sum();
			c.actual = T.sum().sum();
		}
		return out;
	}
} // namespace Quorvane::ML
