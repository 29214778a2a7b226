/*
 * Resamples patches of a fixed size and spacing out of an item's images, each at a placement given
 * by a matrix instead of an axis-aligned box. process picks one reference element, has
 * computeSampleMatrices fill m_sampleMatrices from it, and then lets extractROI cut each selected
 * image field with that same list, so frame i shows the same placement in all of them. extractROI
 * reads the list but does not build it, so a caller that uses it directly must run computeROI or
 * process first. Other selected fields are copied once per placement to keep the item's batch size
 * consistent.
 */
#include "ml/samplers/OrientedROISampler.h"

#include "host/core/Log.h"
#include "host/core/ParallelFor.h"
#include "host/gl/Program.h"
#include "host/imaging/SharedImageSet.h"
#include "ml/DataItem.h"
#include "ml/components/TargetTag.h"
#include "ml/elements/ImageElement.h"
#include "ml/elements/KeypointsElement.h"
#include "ml/framework/ImageSetUtils.h"
#include "ml/framework/OperationFactory.h"

#include <fmt/core.h>

#include <cstring>

namespace Quorvane::ML
{
	OrientedROISampler::OrientedROISampler(const Eigen::Vector3i& roiSize, const Eigen::Vector3d& roiSpacing, int numSamples,
	                                       const Eigen::Vector3d& rotationRange, const Eigen::Vector3d& flippingProbability,
	                                       const Eigen::Vector3d& shearingRange, const Eigen::Vector3d& scalingRange,
	                                       const Eigen::Vector3d& jitterRange, double sampleFromLabelsProportion, bool avoidBorders,
	                                       bool alignCrop, std::optional<std::vector<Eigen::Vector3d>> centers, bool scalingLogarithmic,
	                                       float rotationProbability, float shearingProbability, float scalingProbability, bool yAxisDown,
	                                       bool squeeze)
	    : ImageROISampler("OrientedROISampler", PaddingMode::Clamp, PaddingMode::Clamp)
	{
		p_roiSize = roiSize;
		p_roiSpacing = roiSpacing;
		p_numSamples = numSamples;
		p_rotationRange = rotationRange;
		p_flippingProbability = flippingProbability;
		p_shearingRange = shearingRange;
		p_scalingRange = scalingRange;
		p_jitterRange = jitterRange;
		p_sampleFromLabelsProportion = sampleFromLabelsProportion;
		p_avoidBorders = avoidBorders;
		p_alignCrop = alignCrop;
		p_scalingLogarithmic = scalingLogarithmic;
		p_rotationProbability = rotationProbability;
		p_shearingProbability = shearingProbability;
		p_scalingProbability = scalingProbability;
		p_yAxisDown = yAxisDown;
		p_squeeze = squeeze;
		// Replaces the Clamp modes handed to the base above, so a sampler built through this
		// constructor pads images and labels with zero.
		setPaddingMode(PaddingMode::Zero);
		setLabelPaddingMode(PaddingMode::Zero);
		// Left unset when no centres are given; configure tests this to decide whether the label
		// proportion matters.
		if (centers)
			m_centers = std::move(centers);
	}

	OrientedROISampler::~OrientedROISampler() = default;

	bool OrientedROISampler::configure(const Properties& properties)
	{
		if (!Operation::configure(properties))
			return false;
		if (p_numSamples.value() < 0)
		{
			QV_LOG_ERROR(logCategory(), "num_samples must not be negative, got {}", p_numSamples.value());
			return false;
		}
		if (const auto problem = roiSpacingProblem())
		{
			QV_LOG_ERROR(logCategory(), "{}", *problem);
			return false;
		}
		// Fixed centres take no part of it; without them every item would fail on it.
		const double proportion = p_sampleFromLabelsProportion.value();
		// Written as a negated range test so that NaN, for which both comparisons are false, is
		// rejected too.
		if (!m_centers && !(proportion >= 0.0 && proportion <= 1.0))
		{
			QV_LOG_ERROR(logCategory(), "Parameter 'sample_from_labels_proportion' must lie between 0 and 1, got {}", proportion);
			return false;
		}
		return true;
	}

	// Gives the message for an unusable spacing, or nothing when it is fine; configure logs it and
	// fails.
	std::optional<std::string> OrientedROISampler::roiSpacingProblem() const
	{
		// A zero, negative or infinite spacing gives patches without a usable geometry and margins that no
		// integer holds.
		const Eigen::Vector3d& s = p_roiSpacing.value();
		// allFinite comes first and rules out NaN and infinity; the smallest component then
		// decides for all three axes, so 1 1 0 is refused.
		if (s.allFinite() && s.minCoeff() > 0.0)
			return std::nullopt;
		return fmt::format("roi_spacing must be positive and finite, got {} {} {}", s[0], s[1], s[2]);
	}

	void OrientedROISampler::process(DataItem& item)
	{
		// An item that reports no batch size passes, as does a batch of one.
		if (const auto batch = item.batchSize(); batch && *batch > 1)
			throwOperationError("Samplers only work for single-frame image sets, please split the image set beforehand.");

		// The first qualifying element in field order serves as reference, so a seed always picks the same one.
		ImageElement* firstImage = nullptr;
		ImageElement* labelImage = nullptr;
		KeypointsElement* labelPoints = nullptr;
		int labelCount = 0;
		for (const auto& [field, element] : item.elements())
		{
			if (auto* image = dynamic_cast<ImageElement*>(element.get()))
			{
				// Taken whether or not it is a target: it is the reference when no label is
				// required, and supplies the image when the label is a keypoint element.
				if (!firstImage)
					firstImage = image;
				if (image->isTarget())
				{
					// Images and keypoints share this count, so one target image plus one target
					// keypoint element already triggers the warning below, and the image wins.
					++labelCount;
					if (!labelImage)
						labelImage = image;
				}
			}
			else if (auto* points = dynamic_cast<KeypointsElement*>(element.get()); points && points->isTarget())
			{
				++labelCount;
				if (!labelPoints)
					labelPoints = points;
			}
		}

		if (!requiresLabel())
		{
			if (!firstImage)
				throwOperationError("No image element available for sampler");
			computeSampleMatrices(*firstImage->sis(), nullptr);
		}
		else
		{
			if (labelCount >= 2)
				QV_LOG_WARN("", "Multiple label images or label keypoints are defined; selection will be ambiguous.");
			if (labelImage)
				computeSampleMatrices(*labelImage->sis(), nullptr);
			else if (labelPoints)
			{
				if (!firstImage)
					throwOperationError("No image element avaible for sampler");
				computeSampleMatrices(*firstImage->sis(), labelPoints->keypoints().get());
			}
			else
				throwOperationError("Label image or keypoint element was required for the sampler, but was not found");
		}
		// Checked before any field is cut, since an empty list would make extractROI return sets
		// without frames.
		if (m_sampleMatrices.empty())
			throwOperationError(
			    "ROI computation failed, probably no label image or keypoint element was present while sample_from_labels is set.");

		const size_t placements = m_sampleMatrices.size();
		// The result is built beside the input and replaces it only after the loop, so an
		// exception on one field leaves the item's fields in place.
		DataItem output = item.clone(DataElement::CloneOptions::EmptyCopy);
		bool copiedPointsOrBoxes = false;
		for (auto& [field, element] : item.elements())
		{
			if (!isFieldSelected(field))
			{
				// Unselected fields are passed on as the same element and keep their frame count,
				// even with several placements.
				output.set(field, element);
				continue;
			}
			if (auto* image = dynamic_cast<ImageElement*>(element.get()))
			{
				output.set(field, std::shared_ptr<SharedImageSet>(extractROI(image->sis().get(), std::nullopt)));
				continue;
			}
			copiedPointsOrBoxes =
			    copiedPointsOrBoxes || element->type() == ElementType::Keypoint || element->type() == ElementType::BoundingBox;
			if (placements <= 1)
			{
				output.set(field, element);
				continue;
			}
			// With 3 placements an image field gets 3 frames, so this element is stacked from 3
			// deep copies, one for each patch.
			std::vector<std::shared_ptr<DataElement>> copies;
			for (size_t i = 0; i < placements; ++i)
				copies.push_back(element->clone(DataElement::CloneOptions::DeepCopy));
			output.set(field, std::shared_ptr<DataElement>(DataElement::stack(copies)));
		}
		item = std::move(output);
		// Their coordinates stay in world space but they are neither cut to the patch nor turned with it.
		if (copiedPointsOrBoxes)
			warnAboutUnfollowedFields(item);
	}

	// The result lies in m_sampleMatrices, not in the return value: a turned or sheared placement
	// does not fit a RegionOfInterest, so no region comes back even on success.
	std::optional<RegionOfInterest> OrientedROISampler::computeROI(const SharedImageSet* images) const
	{
		if (!images)
			throw ImageSamplersException("Got empty image.");
		computeSampleMatrices(*images, nullptr);
		return std::nullopt;
	}

	std::unique_ptr<SharedImageSet> OrientedROISampler::extractROI(const SharedImageSet* images, std::optional<RegionOfInterest>) const
	{
		if (!images)
			throw ImageSamplersException("Got empty image.");
		auto result = images->clone(SharedImageSet::CloneWithoutFrames);
		const SharedImage* focus = images->img(-1);
		if (!focus)
			return result;
		const Eigen::Matrix4d imageMatrix = focus->matrix();
		// Label maps need Nearest: blending neighbours of values 1 and 3 would invent a label 2.
		const InterpolationMode interpolation = isSemanticSegmentationMap(*images) ? InterpolationMode::Nearest : InterpolationMode::Linear;

		const Eigen::Vector3i size = p_roiSize.value();
		const Eigen::Vector3d spacing = p_roiSpacing.value();
		const PaddingMode padding = paddingModeFor(*images);
		const auto samplePatch = [&](const Eigen::Matrix4d& placement) -> std::shared_ptr<SharedImage>
		{
			// One-dimensional images are copied whole for each placement, which keeps the frame
			// count equal to that of the other fields.
			if (focus->descriptor().dimension() == 1)
				return std::shared_ptr<SharedImage>(focus->clone());
			std::shared_ptr<SharedImage> frame = sample(*images, imageMatrix, placement, size, spacing, interpolation, padding);
			if (!frame)
				throw ImageSamplersException("Failed to sample from source image");
			if (p_squeeze.value())
			{
				ImageDescriptor d = frame->descriptor();
				const int w = d.width, h = d.height, s = d.slices;
				// Which old axis each new axis is; the dropped axis of one pixel goes last.
				Eigen::Vector3i axes(0, 1, 2);
				// A 1 x 64 x 32 patch takes axes (1, 2, 0) and becomes 64 x 32; a 64 x 1 x 32
				// patch takes (0, 2, 1) and also becomes 64 x 32. The kept axes stay in their old
				// order, which is why the bytes need no reordering.
				if (w == 1)
					axes = Eigen::Vector3i(1, 2, 0);
				else if (h == 1)
					axes = Eigen::Vector3i(0, 2, 1);
				else if (s != 1)
					throw ImageSamplersException("Can't flatten image, none of the dimensions is 1");
				if (axes != Eigen::Vector3i(0, 1, 2))
				{
					// Same bytes, new shape. Spacing and matrix move with the axes, so that every pixel keeps its world
					// position; the dropped axis is turned so the matrix stays a rotation.
					const Eigen::Vector3i dims = d.dimensions();
					// Spacing of the sampled frame, hiding the outer roi_spacing variable of the
					// same name.
					const Eigen::Vector3d spacing = d.spacing;
					d.setDimensions(Eigen::Vector3i(dims[axes[0]], dims[axes[1]], 1));
					d.spacing = Eigen::Vector3d(spacing[axes[0]], spacing[axes[1]], spacing[axes[2]]);
					// Column a points along the old axis that new axis a came from, so the matrix
					// takes new coordinates to old ones.
					Eigen::Matrix4d toOld = Eigen::Matrix4d::Zero();
					for (int a = 0; a < 3; ++a)
						toOld(axes[a], a) = 1.0;
					toOld(3, 3) = 1.0;
					// Axes (1, 2, 0) are a cyclic shift with determinant 1 and stay as they are;
					// (0, 2, 1) swap two axes, giving -1, so the dropped axis is negated.
					if (toOld.block<3, 3>(0, 0).determinant() < 0.0)
						toOld.col(2) *= -1.0;
					// Read before assign exchanges the pixel memory and set again afterwards, so
					// the geometry does not depend on what assign does to the matrix.
					const Eigen::Matrix4d toWorld = frame->matrixToWorld() * toOld;
					auto flat = MemImage::create(d, MemImage::Fill::Uninitialized);
					std::memcpy(flat->data(), frame->mem()->data(), d.byteSize());
					frame->assign(std::shared_ptr<MemImage>(std::move(flat)));
					frame->setMatrixToWorld(toWorld);
				}
			}
			return frame;
		};

		// Sized up front so that each thread writes only its own slot and the frames keep the
		// order of the matrices, whichever patch finishes first.
		std::vector<std::shared_ptr<SharedImage>> frames(m_sampleMatrices.size());
		if (samplingDevice(*images) == ImageMath::GPU)
		{
			// The GPU path runs on the calling thread, which holds the context.
			for (size_t i = 0; i < frames.size(); ++i)
				frames[i] = samplePatch(m_sampleMatrices[i]);
		}
		else
		{
			// On the CPU the patches are sampled side by side, one thread per patch, from pixels brought to the
			// CPU here first, on the thread that may hold the GL context.
			focus->mem();
			Threading::parallelForEach(int64_t(frames.size()),
			                           [&](int64_t i) { frames[size_t(i)] = samplePatch(m_sampleMatrices[size_t(i)]); });
		}
		for (auto& frame : frames)
			result->add(std::move(frame));
		return result;
	}
} // namespace Quorvane::ML

QV_OPERATION_REGISTRAR(OrientedROISampler);
