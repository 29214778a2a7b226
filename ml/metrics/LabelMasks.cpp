#include "ml/metrics/LabelMasks.h"

#include "host/core/StringUtils.h"
#include "host/imagemath/ImageMath.h"
#include "host/imaging/SharedImageSet.h"
#include "host/imaging/algorithms/DistanceMaps.h"
#include "ml/framework/ImageResampler.h"
#include "ml/metrics/Metric.h"
#include "ml/patching/FrameKernels.h"

#include <fmt/core.h>

#include <algorithm>
#include <set>
#include <utility>

namespace Quorvane::ML
{
	namespace
	{
		using ConstImage = ImageMath::Array<const SharedImage>;
		using ConstSet = ImageMath::Array<const SharedImageSet>;

		/// The same voxels in the same places: dimensions, channels, spacing and matrix alike.
		bool sameGrid(const SharedImage& a, const SharedImage& b)
		{
			const ImageDescriptor &da = a.descriptor(), &db = b.descriptor();
			return da.dimensions() == db.dimensions() && da.channels == db.channels && da.spacing == db.spacing &&
			       a.matrix() == b.matrix();
		}

		/// The values 0 to 255 that an unsigned 8-bit frame stores, in any channel.
		std::set<int> storedValues(const SharedImage& frame)
		{
			std::set<int> values;
			for (const ImageMath::Histogram& h : ConstImage(frame, true).histogram(256, 0.0, 256.0))
				for (size_t v = 0; v < h.counts.size(); ++v)
					if (h.counts[v])
						values.insert(int(v));
			return values;
		}
	} // namespace

	std::shared_ptr<SharedImageSet> extractBinaryMaskFromLabelMap(const SharedImageSet& labelMap, int frame, int label,
	                                                              std::optional<int> margin)
	{
		const SharedImage& source = *labelMap.get(frame);
		ImageDescriptor d = source.descriptor();
		d.pixelType = PixelType::UByte;
		d.shift = 0.0;
		d.scale = 1.0;
		auto mask = std::make_shared<SharedImage>(d, MemImage::Fill::Uninitialized);
		mask->setMatrix(source.matrix());
		mask->setModality(source.modality());
		// Stored values are compared as they are, so no value other than the label survives, however large.
		ImageMath::Array<SharedImage>(*mask, true) = ConstImage(source, true) == double(label);

		std::shared_ptr<SharedImageSet> out = labelMap.clone(SharedImageSet::CloneWithoutFrames);
		if (margin && d.numberOfPixels() > 0)
		{
			const DistanceMaps::VoxelBox box = DistanceMaps::foregroundBox(*std::as_const(*mask).mem()).grown(std::max(*margin, 0), d.dimensions());
			if (!box.empty())
				mask = Patching::cropFrame(*mask, box.size(), box.lo, ImageMath::CPU);
		}
		out->add(std::move(mask));
		// A mask is a label map whatever the source set says, so that it is resampled by nearest neighbour.
		out->setModality(Data::LABEL);
		return out;
	}

	void warnOfResampling(const Metric& metric, const SharedImageSet& prediction, const SharedImageSet& target)
	{
		const auto grid = [](const SharedImage& frame)
		{
			const ImageDescriptor& d = frame.descriptor();
			return fmt::format("{} x {} x {} voxels of {} x {} x {}{}", d.width, d.height, d.slices, d.spacing.x(), d.spacing.y(), d.spacing.z(),
			                   d.isMetric ? " mm" : "");
		};
		std::vector<std::string> frames;
		for (int i = 0; i < target.size(); ++i)
			if (!sameGrid(*prediction.get(i), *target.get(i)))
				frames.push_back(std::to_string(i));
		if (frames.empty())
			return;
		const int first = std::stoi(frames.front());
		const SharedImage &p = *prediction.get(first), &t = *target.get(first);
		const std::string where = grid(p) == grid(t) ? "placed elsewhere" : grid(p) + " onto " + grid(t);
		metric.warnMetric(fmt::format("The prediction '{}' is resampled onto the grid of the target '{}' ({}, nearest neighbour{}): the "
		                              "scores are those of the resampled prediction",
		                              prediction.name(), target.name(), where,
		                              target.size() > 1 ? "; frames " + String::join(frames, ", ") : std::string()));
	}

	FrameOverlap labelOverlap(const Metric& metric, const SharedImageSet& prediction, const SharedImageSet& target, int frame,
	                          ImageResampler& resampler)
	{
		const SharedImage& p = *prediction.get(frame);
		const SharedImage& t = *target.get(frame);
		FrameOverlap out;
		if (sameGrid(p, t) && p.descriptor().pixelType == PixelType::UByte && t.descriptor().pixelType == PixelType::UByte)
		{
			// Pair p·256 + t counts the voxels predicted p where the target says t: every count in one pass.
			const std::vector<uint64_t> pairs = ImageMath::jointCounts(*p.mem(), *t.mem());
			for (size_t pair = 0; pair < pairs.size(); ++pair)
			{
				const double n = double(pairs[pair]);
				if (n == 0.0)
					continue;
				const int pv = int(pair / 256), tv = int(pair % 256);
				out.labels[pv].predicted += n;
				out.labels[tv].actual += n;
				if (pv == tv)
					out.labels[pv].both += n;
				out.elements += n;
			}
			return out;
		}

		std::set<int> labels = storedValues(t);
		const std::set<int> predicted = storedValues(p);
		labels.insert(predicted.begin(), predicted.end());
		out.elements = double(t.descriptor().numberOfElements());
		for (int label : labels)
		{
			const auto targetMask = extractBinaryMaskFromLabelMap(target, frame, label, std::nullopt);
			const auto predictionMask = resampler.resample(*extractBinaryMaskFromLabelMap(prediction, frame, label, std::nullopt),
			                                               targetMask.get(), ImageMath::Any);
			if (!predictionMask || predictionMask->size() != 1)
				metric.throwMetricError("The prediction could not be resampled onto the target.");
			const ConstSet P(*predictionMask), T(*targetMask);
			LabelCounts& c = out.labels[label];
			c.both = (P * T).sum().sum();
			c.predicted = P.sum().sum();
			c.actual = T.sum().sum();
		}
		return out;
	}
} // namespace Quorvane::ML
