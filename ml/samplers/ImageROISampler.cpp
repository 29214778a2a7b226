/*
 * Carries the cutting shared by the region-of-interest samplers; a derived class mainly supplies
 * computeROI. For a whole item, process takes one region from a reference field and hands it to
 * extractROI for every selected image field, so that they stay aligned. cutROI then checks the
 * size, pads where the image is too small, crops and records the processing. Padding must precede
 * cropping, because region offsets count from the corner of the padded image. Padding and cropping
 * work frame by frame through the Patching kernels, on the GPU or the CPU.
 */
#include "ml/samplers/ImageROISampler.h"

#include "host/core/Log.h"
#include "host/gl/ContextManager.h"
#include "host/imaging/SharedImageSet.h"
#include "ml/DataItem.h"
#include "ml/components/ProcessingRecordComponent.h"
#include "ml/components/TargetTag.h"
#include "ml/elements/BoundingBoxElement.h"
#include "ml/elements/ImageElement.h"
#include "ml/elements/KeypointsElement.h"
#include "ml/framework/FieldGrids.h"
#include "ml/patching/FrameKernels.h"
#include "ml/support/ComputingDevice.h"

#include <fmt/core.h>

namespace Quorvane::ML
{
	namespace
	{
		const char* const kBoxesNotCropped = "BoundingBoxSet are not properly supported by samplers (they are not cropped)";
		const char* const kPointsNotCropped = "KeypointSet are not properly supported by samplers (they are not cropped)";
	} // namespace

	ImageROISampler::ImageROISampler(std::string name, PaddingMode paddingMode, std::optional<PaddingMode> labelPaddingMode)
	    : Operation(std::move(name), ProcessingPolicy::Everything)
	{
		p_paddingMode = paddingMode;
		// Without a label mode of its own, a sampler pads targets like images.
		p_labelPaddingMode = labelPaddingMode.value_or(paddingMode);
	}

	PaddingMode ImageROISampler::paddingModeFor(const SharedImageSet& images) const
	{
		return isTarget(images) ? labelPaddingMode() : paddingMode();
	}

	void ImageROISampler::warnAboutUnfollowedFields(const DataItem& item) const
	{
		for (const auto& [field, element] : item.elements())
		{
			if (dynamic_cast<const KeypointsElement*>(element.get()))
				warnOperationUnexpectedBehaviour(kPointsNotCropped);
			else if (dynamic_cast<const BoundingBoxElement*>(element.get()))
				warnOperationUnexpectedBehaviour(kBoxesNotCropped);
		}
	}

	// Works in separate passes: find the region, compare the grids, then cut. No field is replaced
	// until the region is settled, so the reference is measured at its uncut size.
	void ImageROISampler::process(DataItem& item)
	{
		if (const auto batch = item.batchSize(); batch && *batch > 1)
			throwOperationError("Samplers only work for single-frame image sets, please split the data item beforehand.");

		// The reference is the first qualifying field in the item's own order, so the result never depends on
		// how a hash set happens to order the names.
		std::optional<RegionOfInterest> roi;
		NamedSet reference;
		for (const auto& [field, element] : item.elements())
		{
			auto* image = dynamic_cast<ImageElement*>(element.get());
			// Samplers that require a label take their region from the first selected target and
			// pass over plain images, which are still cut in the last loop.
			if (!image || !isFieldSelected(field) || (requiresLabel() && !image->isTarget()))
				continue;
			roi = computeROI(image->sis().get());
			reference = {field, image->sis().get()};
			// Stops even when computeROI found no region; later fields are not tried as a
			// reference.
			break;
		}
		// Without a region every field would be cut again on its own, and fail for reasons of its own.
		if (!roi && reference.second)
			if (const std::string cause = noRegionCause(*reference.second); !cause.empty())
				throw ImageSamplersException(fmt::format("No region to sample in the field '{}': {}", reference.first, cause));
		std::vector<NamedSet> cutAlike;
		for (const auto& [field, element] : item.elements())
			if (const auto* image = dynamic_cast<const ImageElement*>(element.get()); image && isFieldSelected(field))
				cutAlike.emplace_back(field, image->sis().get());
		warnOfFieldsOnOtherGrids(*this, "cut at the same voxel indices", reference, cutAlike);

		bool cut = false;
		for (const auto& [field, element] : item.elements())
		{
			auto* image = dynamic_cast<ImageElement*>(element.get());
			if (!image || !isFieldSelected(field))
				continue;
			// All fields get the same roi. If it is empty, cutROI calls computeROI again for each
			// field, so the fields may then end up with different regions.
			image->setSis(std::shared_ptr<SharedImageSet>(extractROI(image->sis().get(), roi)));
			cut = true;
		}
		// Keypoints and boxes keep their old coordinates, which matters only once an image has
		// really been cut.
		if (cut)
			warnAboutUnfollowedFields(item);
	}

	std::unique_ptr<SharedImageSet> ImageROISampler::extractROI(const SharedImageSet* images, std::optional<RegionOfInterest> roi) const
	{
		return cutROI(images, roi);
	}

	// The common cut behind extractROI. The optional finish callback runs last, after the
	// processing is recorded, and receives the padded source rather than the original, so that
	// roi.offset is valid in the set it sees.
	std::unique_ptr<SharedImageSet> ImageROISampler::cutROI(
	    const SharedImageSet* images, std::optional<RegionOfInterest> roi,
	    const std::function<void(const SharedImageSet& source, const RegionOfInterest& roi, SharedImageSet& cut)>& finish) const
	{
		if (!images)
			throw ImageSamplersException("ML." + name() + ".extractROI: Got empty image.");
		if (!roi)
			roi = computeROI(images);
		// Neither the caller nor computeROI gave a region; this is answered with a warning and an
		// empty set, not an exception.
		if (!roi)
		{
			QV_LOG_WARN("", "extractROI function received an empty ROI - will return an empty SharedImageSet");
			return std::make_unique<SharedImageSet>();
		}
		// Catches a size whose smallest entry is zero; negative entries are left to checkRoiSize.
		if (roi->size.minCoeff() == 0)
			throw ImageSamplersException("ML." + name() + ".extractROI: Got empty ROI. Did you forget to call computeROI?");
		checkRoiSize(*images, roi->size);

		const std::unique_ptr<SharedImageSet> padded = padImageToDimensions(images, roi->size, paddingModeFor(*images));
		// padded is null when the image already covers the region, and the crop then reads the
		// original without a copy.
		const SharedImageSet& source = padded ? *padded : *images;
		std::unique_ptr<SharedImageSet> result = cropImage(&source, *roi, computingDevice());
		result->components().getOrCreate<ProcessingRecordComponent>().recordProcessing(name(), configuration());
		if (finish)
			finish(source, *roi, *result);
		return result;
	}

	// Resolves the region's size and leaves its offset to the caller. For roi_size (64, -1, 1) and
	// an image of 50 x 40 x 1, roi.size and reference both become 64 x 40 x 1; for an image of 100
	// x 40 x 1, reference is 100 x 40 x 1. Offsets from 0 to reference - roi.size keep the region
	// inside the padded image.
	RegionOfInterest ImageROISampler::sizedROI(const SharedImageSet* images, const Eigen::Vector3i& roiSize, Eigen::Vector3i& reference)
	{
		if (!images || !images->img(-1))
			throw ImageSamplersException("Got empty image.");
		const Eigen::Vector3i imageSize = images->img(-1)->descriptor().dimensions();
		RegionOfInterest roi;
		roi.size = preprocessRoiSize(roiSize, imageSize);
		// The size the image has once padded up to the region.
		reference = imageSize.cwiseMax(roi.size);
		return roi;
	}

	std::shared_ptr<SharedImageSet> ImageROISampler::processImages(std::shared_ptr<SharedImageSet> images) const
	{
		// Empty input passes through unchanged, before computeROI could throw on it.
		if (inputIsEmptyOrNull(images.get()))
			return images;
		if (images->size() >= 2)
			throwOperationError("Samplers only work for single-frame image sets, please split the image set beforehand.");
		// The region is computed for this set alone; fields that must be cut alike have to go
		// through process.
		return extractROI(images.get(), computeROI(images.get()));
	}

	std::shared_ptr<BoundingBoxSet> ImageROISampler::processBoxes(std::shared_ptr<BoundingBoxSet> boxes) const
	{
		warnOperationUnexpectedBehaviour(kBoxesNotCropped);
		return boxes;
	}

	std::shared_ptr<KeypointSet> ImageROISampler::processPoints(std::shared_ptr<KeypointSet> points) const
	{
		warnOperationUnexpectedBehaviour(kPointsNotCropped);
		return points;
	}

	std::shared_ptr<SharedImageSet> ImageROISampler::processVectors(std::shared_ptr<SharedImageSet> vectors) const
	{
		// Vectors pass through uncut and, unlike boxes and keypoints, without a warning.
		return vectors;
	}

	Eigen::Vector3i ImageROISampler::preprocessRoiSize(const Eigen::Vector3i& roiSize, const Eigen::Vector3i& imageSize)
	{
		Eigen::Vector3i size = roiSize;
		// Only exactly -1 stands for the image's size; other negative values stay and are refused
		// by checkRoiSize.
		for (int a = 0; a < 3; ++a)
			if (size[a] == -1)
				size[a] = imageSize[a];
		return size;
	}

	void ImageROISampler::checkRoiSize(const SharedImageSet& images, const Eigen::Vector3i& size)
	{
		const Eigen::Vector3i dims = images.img(-1) ? images.img(-1)->descriptor().dimensions() : Eigen::Vector3i::Zero();
		// A region may have depth 1 on any image, but more only on a volume: 64 x 64 x 16 is
		// refused for 256 x 256 x 1 and accepted for 256 x 256 x 40. Whether x and y fit is not
		// tested, since padding takes care of that.
		if (dims[2] > 1 || size[2] == 1)
		{
			if (size.minCoeff() < 1)
				throw ImageSamplersException(fmt::format("ROI size {}x{}x{} must be positive.", size[0], size[1], size[2]));
			return;
		}
		throw ImageSamplersException(
		    fmt::format("ROI size {}x{}x{} is invalid for image of size {}x{}x{}", size[0], size[1], size[2], dims[0], dims[1], dims[2]));
	}

	namespace
	{
		/// The device a sampler's kernels run on: the GPU only when the setting resolves to it and a context can be
		/// made current on this thread.
		ImageMath::DeviceStrategy samplerDevice(ComputingDevice device, const SharedImageSet& images)
		{
			// The context is made current only if the device resolves to the GPU; if that fails,
			// the work goes to the CPU instead of raising an error.
			const bool gpu = resolveDevice(device, &images, false, [](std::string&&) {}) == ImageMath::GPU &&
			                 GL::ContextManager::get().makeCurrent();
			return gpu ? ImageMath::GPU : ImageMath::CPU;
		}
	} // namespace

	// Grows the set to at least dimensions and never shrinks an axis: 100 x 80 x 1 with 64 x 128 x
	// 1 asked for becomes 100 x 128 x 1. Null means there is no image or nothing to pad, and
	// callers go on with the original set.
	std::unique_ptr<SharedImageSet> ImageROISampler::padImageToDimensions(const SharedImageSet* images, const Eigen::Vector3i& dimensions,
	                                                                      PaddingMode mode)
	{
		if (!images || !images->img(-1))
			return nullptr;
		const Eigen::Vector3i size = images->img(-1)->descriptor().dimensions();
		const Eigen::Vector3i target = size.cwiseMax(dimensions);
		if ((target - size).maxCoeff() <= 0)
			return nullptr;
		// Padded where the GPU would take it, as the padding operations do by default; the same pixels either way.
		const ImageMath::DeviceStrategy device = samplerDevice(ComputingDevice::GPUIfOpenGl, *images);
		// Starts from the set without its frames, which are then added one by one in their old
		// order.
		auto output = images->clone(SharedImageSet::CloneWithoutFrames);
		for (const std::shared_ptr<SharedImage>& frame : images->images())
		{
			const Eigen::Vector3i dims = frame->descriptor().dimensions();
			if (dims == target)
			{
				// A frame already at the target size is shared with the input set, not copied.
				output->add(frame);
				continue;
			}
			std::shared_ptr<SharedImage> padded =
			    Patching::padFrame(*frame, Patching::amountsToTarget(dims, target), mode, std::nullopt, device);
			if (!padded)
				throw ImageSamplersException("Could not compute padded image");
			output->add(std::move(padded));
		}
		return output;
	}

	namespace
	{
		/// Where a cut of this size is made; single slices of volumes stay on the CPU.
		ImageMath::DeviceStrategy cropDevice(const SharedImageSet& images, const Eigen::Vector3i& size, ComputingDevice device)
		{
			// Without an image the depth counts as 0, so the test for a slice of a volume fails. A
			// 64 x 64 x 1 cut from 256 x 256 x 40 runs on the CPU; one of 64 x 64 x 16 follows the
			// device setting.
			const int depth = images.img(-1) ? images.img(-1)->descriptor().slices : 0;
			const bool sliceOfVolume = depth >= 2 && size[2] == 1;
			return sliceOfVolume ? ImageMath::CPU : samplerDevice(device, images);
		}
	} // namespace

	std::unique_ptr<SharedImageSet> ImageROISampler::cropImage(const SharedImageSet* images, const RegionOfInterest& roi,
	                                                           ComputingDevice device)
	{
		if (!images)
			return nullptr;
		// Every frame is checked before the first is cut; the messages are those of the crop operation.
		std::vector<std::pair<Eigen::Vector3i, Eigen::Vector3i>> boxes;
		for (const auto& frame : images->images())
		{
			Eigen::Vector3i n, o;
			// resolveBox reports failure as a text, empty on success, and fills n with the size
			// and o with the offset for this frame.
			if (const std::string error = Patching::resolveBox(frame->descriptor().dimensions(), roi.size, roi.offset, n, o);
			    !error.empty())
				throw OperationException("[ML.CropOperation] " + error);
			boxes.emplace_back(n, o);
		}
		const ImageMath::DeviceStrategy at = cropDevice(*images, roi.size, device);
		auto output = images->clone(SharedImageSet::CloneWithoutFrames);
		// boxes holds one entry per frame in the same order, so index i pairs each frame with its
		// own box.
		for (int i = 0; i < images->size(); ++i)
			output->add(Patching::cropFrame(*images->get(i), boxes[size_t(i)].first, boxes[size_t(i)].second, at));
		return output;
	}

	std::vector<std::shared_ptr<SharedImage>>
	ImageROISampler::cropRegions(const SharedImageSet& images, const std::vector<RegionOfInterest>& regions, ComputingDevice device)
	{
		const SharedImage* frame = images.img(-1);
		if (!frame)
			throw ImageSamplersException("Got empty image.");
		// Cuts all regions from a single frame. The device is chosen once, from the first region's
		// size; the test for an empty list comes first because front() on an empty vector is
		// undefined.
		return Patching::cropRegions(*frame, regions, regions.empty() ? ImageMath::CPU : cropDevice(images, regions.front().size, device));
	}
} // namespace Quorvane::ML
