/*
 * Appends to each image a channel that shows the label map in part: inside blobs around given
 * points, or outside them when inverted. process finds the one target element, checks the other
 * images against it, filters the label once through filteredLabels and builds a new set per image
 * with withDegradedChannel, which draws its blobs frame by frame. The new sets replace the old
 * content after all of them exist. The label field keeps its own content, even when the channel is
 * made from a dilated or eroded label.
 */
#include "ml/operations/labels/AddDegradedLabelAsChannelOperation.h"

#include "host/imagemath/ImageMath.h"
#include "host/imaging/Deformation.h"
#include "host/imaging/PointCloud.h"
#include "host/imaging/SharedImageSet.h"
#include "host/imaging/algorithms/LandmarksToImageAlgorithm.h"
#include "ml/DataItem.h"
#include "ml/elements/ImageElement.h"
#include "ml/framework/FieldGrids.h"
#include "ml/framework/OperationFactory.h"
#include "ml/operations/labels/MorphologicalFilterOperation.h"

#include <fmt/core.h>

#include <cmath>

namespace Quorvane::ML
{
	using ImageMath::Array;

	AddDegradedLabelAsChannelOperation::AddDegradedLabelAsChannelOperation(float blobRadius, bool invert,
	                                                                       const std::vector<Eigen::Vector3d>& blobCoordinates,
	                                                                       bool onlyPositive, float labelDilation)
	    : Operation("AddDegradedLabelAsChannelOperation", ProcessingPolicy::EverythingButLabels)
	{
		p_blobRadius = blobRadius;
		p_invert = invert;
		p_blobCoordinates = blobCoordinates;
		p_onlyPositive = onlyPositive;
		p_labelDilation = labelDilation;
	}

	// Deals the list out to the frames in contiguous runs. The end of one frame's run is the start
	// of the next, so each point is used once: 5 points over 2 frames give [0, 2) and [2, 5), and
	// 1 point over 2 frames goes to the second.
	std::vector<Eigen::Vector3d> AddDegradedLabelAsChannelOperation::framePoints(const std::vector<Eigen::Vector3d>& points, int frame,
	                                                                             int frames)
	{
		if (frames <= 0 || frame < 0 || frame >= frames)
			return {};
		// 64-bit products: long lists over many frames must not overflow.
		const int64_t n = static_cast<int64_t>(points.size());
		const int64_t begin = int64_t(frame) * n / frames;
		const int64_t end = (int64_t(frame) + 1) * n / frames;
		return {points.begin() + begin, points.begin() + end};
	}

	void AddDegradedLabelAsChannelOperation::process(DataItem& item)
	{
		struct Field
		{
			std::string name;
			ImageElement* element;
			std::shared_ptr<SharedImageSet> images;
		};
		std::vector<Field> candidates;
		const auto& fields = activeFields();
		for (const auto& [name, element] : item.elements())
			if (auto* image = dynamic_cast<ImageElement*>(element.get()); image && (!fields || fields->count(name)))
				candidates.push_back({name, image, image->sis()});

		// Points into candidates, as targets does later, so that vector must not grow from here
		// on.
		const Field* label = nullptr;
		int labels = 0;
		for (const Field& f : candidates)
			if (f.element->isTarget())
			{
				label = &f;
				++labels;
			}
		if (labels == 0)
			throwOperationError("No label map was present");
		if (labels > 1)
			throwOperationError("Too many label maps were present");

		// Every field is checked before any pixel is read, so that a failure leaves the item as it was.
		const auto requireFrames = [this](const Field& f)
		{
			if (!f.images || f.images->empty())
				throwOperationError(fmt::format("Image field '{}' has no frames", f.name));
		};
		requireFrames(*label);
		const SharedImageSet& labelSet = *label->images;
		std::vector<const Field*> targets;
		for (const Field& f : candidates)
		{
			if (&f == label)
				continue;
			requireFrames(f);
			if (f.images->size() != labelSet.size())
				throwOperationError("Image size must match label size");
			for (int i = 0; i < labelSet.size(); ++i)
				if (f.images->get(i)->descriptor().dimensions() != labelSet.get(i)->descriptor().dimensions())
					throwOperationError("Image size must match label size");
			targets.push_back(&f);
		}
		// With a label map and no image there is nothing to extend, so the label is not filtered
		// either.
		if (targets.empty())
			return;
		std::vector<NamedSet> others;
		for (const Field* f : targets)
			others.emplace_back(f->name, f->images.get());
		warnOfFieldsOnOtherGrids(*this, "paired voxel by voxel (the label map becomes a channel of the image)",
		                         {label->name, label->images.get()}, others);

		prepareInputForDevice(*label->images);
		const std::shared_ptr<SharedImageSet> channelLabels = filteredLabels(label->images);
		std::vector<std::shared_ptr<SharedImageSet>> results;
		for (const Field* f : targets)
		{
			prepareInputForDevice(*f->images);
			results.push_back(withDegradedChannel(*f->images, *channelLabels));
		}
		for (size_t k = 0; k < targets.size(); ++k)
			targets[k]->element->setContent(results[k]);
	}

	std::shared_ptr<SharedImageSet> AddDegradedLabelAsChannelOperation::filteredLabels(const std::shared_ptr<SharedImageSet>& labels) const
	{
		// The sign picks the operation and the magnitude the size: -2 erodes with size 2, and 0
		// returns the caller's own set without a copy.
		const float dilation = p_labelDilation.value();
		if (dilation == 0.0f)
			return labels;

		MorphologicalFilterOperation filter("dilation", 1, true);
		filter.setComputingDevice(computingDevice());
		Properties config;
		config.setParam("mode", std::string(dilation > 0.0f ? "dilation" : "erosion"));
		config.setParam("op_size", std::fabs(dilation));
		// A size the filter cannot take (a fraction, a NaN) must not leave it at its size of one pixel.
		if (!filter.configure(config))
			throwOperationError(
			    fmt::format("The label map cannot be {} by {} pixels", dilation > 0.0f ? "dilated" : "eroded", std::fabs(dilation)));

		// The filter works on a clone, so the item's label map keeps its values. Comparing with 1
		// first turns other labels into 0, which keeps them from growing or shrinking along with
		// label 1.
		std::shared_ptr<SharedImageSet> binary(labels->clone());
		Array<SharedImageSet> target(*binary);
		target = (Array<const SharedImageSet>(*binary) == 1.0).capStrategy(deviceFor(binary.get()));
		std::shared_ptr<SharedImageSet> filtered = filter.processImages(binary);
		prepareInputForDevice(*filtered);
		return filtered;
	}

	std::shared_ptr<SharedImageSet> AddDegradedLabelAsChannelOperation::withDegradedChannel(SharedImageSet& images,
	                                                                                        const SharedImageSet& labels) const
	{
		using namespace ImageMath;
		const DeviceStrategy device = deviceFor(&images);
		// t = 1 where the label is 1, else `otherwise`. Truth values (1 or 0) weigh the terms instead of selects
		// choosing them: the same values, but arithmetic that the element loop evaluates in vectorised runs.
		const double otherwise = p_onlyPositive.value() ? 0.0 : -1.0;
		std::shared_ptr<SharedImageSet> out(images.clone(SharedImageSet::CloneWithoutFrames));
		const int frames = images.size();
		for (int g = 0; g < frames; ++g)
		{
			const SharedImage& frame = *images.get(g);
			const std::shared_ptr<SharedImage> blob = blobs(frame, framePoints(p_blobCoordinates.value(), g, frames));
			const Array<const SharedImage> b(*blob);
			// -1 + 2 * truth gives 1 or -1, and 0 + 1 * truth gives 1 or 0. Just the first label
			// channel is read, and a label of 2 counts as not 1.
			const auto t = otherwise + (1.0 - otherwise) * (Array<const SharedImage>(*labels.get(g)).channel(0) == 1.0);
			// One pass per frame: its channels in float followed by the degraded label channel.
			std::shared_ptr<SharedImage> converted;
			// Without inversion a pixel in a blob gets t and one outside gets 0; min caps the
			// drawn label at 1 so that it acts as a weight. Inverted, b <= 0 is the weight, and
			// the pixels outside the blobs get t. As t is 1 or -1 unless p_onlyPositive is set, 0
			// then tells a hidden pixel apart from one off the label.
			if (p_invert.value())
				converted =
				    combineChannels(Array<const SharedImage>(frame), (b <= 0.0) * t).capStrategy(device).evaluateIntoImage<float>(true);
			else
				converted = combineChannels(Array<const SharedImage>(frame), ImageMath::min(b, 1.0) * t)
				                .capStrategy(device)
				                .evaluateIntoImage<float>(true);
			// Placement, mask and modality are carried over by hand from the source frame. The
			// deformation is cloned so that the two frames do not share one object.
			converted->setMatrix(frame.matrix());
			converted->setDeformation(frame.deformation() ? std::shared_ptr<Deformation>(frame.deformation()->clone()) : nullptr);
			converted->setMask(frame.mask());
			converted->setModality(frame.modality());
			out->add(std::move(converted));
		}
		return out;
	}

	// Rasterises the points as a one-channel label map on the frame's grid. The identity takes the
	// place of a world-to-image matrix, so the frame's own matrix has no part: coordinates are
	// relative to the image, not the world. All points go in as one cloud and so share one label.
	std::shared_ptr<SharedImage> AddDegradedLabelAsChannelOperation::blobs(const SharedImage& frame,
	                                                                       std::vector<Eigen::Vector3d> points) const
	{
		ImageDescriptor d = frame.descriptor();
		d.pixelType = PixelType::UByte;
		d.channels = 1;
		LandmarksToImageAlgorithm rasteriser(d, Eigen::Matrix4d::Identity(), {PointCloud(std::move(points), 0, 0, "")});
		rasteriser.p_radius = double(p_blobRadius.value());
		rasteriser.p_mode = LandmarksToImageAlgorithm::LabelMap;
		rasteriser.compute();
		OwningDataList output = rasteriser.takeOutput();
		std::unique_ptr<SharedImageSet> drawn = output.extractFirstImage();
		if (!drawn || drawn->empty())
			throwOperationError("Failed to create blobs with LandmarksToImageAlgorithm");
		return drawn->getShared(0);
	}
} // namespace Quorvane::ML

QV_OPERATION_REGISTRAR(AddDegradedLabelAsChannelOperation);
