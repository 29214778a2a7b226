#pragma once

#include "ml/Operation.h"
#include "ml/data/RegionOfInterest.h"
#include "ml/support/Exceptions.h"

#include <Eigen/Core>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace Quorvane
{
	class SharedImage;
}

namespace Quorvane::ML
{
	/// Base of the region-of-interest samplers: a subclass places a region on a reference image
	/// (computeROI) and the base cuts every selected image field of an item to it, padding first where the
	/// region reaches beyond an image, and records itself in the processing record of every cut-out.
	class ImageROISampler : public Operation
	{
	public:
		ImageROISampler(std::string name, PaddingMode paddingMode, std::optional<PaddingMode> labelPaddingMode = std::nullopt);

		using Operation::process;
		/// One region, computed on the reference field, cuts every selected image field.
		void process(DataItem& item) override;
		bool doesNotModifyInput() const override { return true; }

		std::shared_ptr<SharedImageSet> processImages(std::shared_ptr<SharedImageSet> images) const override;
		std::shared_ptr<BoundingBoxSet> processBoxes(std::shared_ptr<BoundingBoxSet> boxes) const override;
		std::shared_ptr<KeypointSet> processPoints(std::shared_ptr<KeypointSet> points) const override;
		std::shared_ptr<SharedImageSet> processVectors(std::shared_ptr<SharedImageSet> vectors) const override;

		/// The region on one image set, or none when the sampler places no region on it.
		virtual std::optional<RegionOfInterest> computeROI(const SharedImageSet* images) const = 0;
		/// The cut-out of the set for the region, or for the region computeROI gives when `roi` is empty.
		virtual std::unique_ptr<SharedImageSet> extractROI(const SharedImageSet* images, std::optional<RegionOfInterest> roi) const;
		/// Whether only target image fields may serve as the reference.
		virtual bool requiresLabel() const { return false; }
		/// Why computeROI places no region on the reference field's set, for process to fail with; empty when placing
		/// none is no failure (every field is then cut to an empty set, with a warning).
		virtual std::string noRegionCause(const SharedImageSet& reference) const { return {}; }

		PaddingMode paddingMode() const { return p_paddingMode.value(); }
		PaddingMode labelPaddingMode() const { return p_labelPaddingMode.value(); }
		void setPaddingMode(PaddingMode mode) { p_paddingMode = mode; }
		void setLabelPaddingMode(PaddingMode mode) { p_labelPaddingMode = mode; }

		/// -1 components take the image size of that axis; everything else passes unchanged.
		static Eigen::Vector3i preprocessRoiSize(const Eigen::Vector3i& roiSize, const Eigen::Vector3i& imageSize);
		/// Throws ImageSamplersException for sizes below one, or a depth other than one on a one-slice image.
		static void checkRoiSize(const SharedImageSet& images, const Eigen::Vector3i& size);
		/// A copy padded, centred, up to at least the dimensions on every axis; null when nothing grows.
		static std::unique_ptr<SharedImageSet> padImageToDimensions(const SharedImageSet* images, const Eigen::Vector3i& dimensions,
		                                                            PaddingMode mode);
		/// The region cut out of every frame, on the GPU when the device and the image allow it.
		static std::unique_ptr<SharedImageSet> cropImage(const SharedImageSet* images, const RegionOfInterest& roi, ComputingDevice device);
		/// The regions cut out of the last frame, in their order. On the CPU the patches are cut side by side, one
		/// thread per patch; on the GPU one after the other on the calling thread, which holds the context.
		/// Throws ImageSamplersException for a region that does not lie inside the frame.
		static std::vector<std::shared_ptr<SharedImage>> cropRegions(const SharedImageSet& images,
		                                                             const std::vector<RegionOfInterest>& regions, ComputingDevice device);

	protected:
		/// extractROI's work: the region (computed when empty), the set padded up to it where needed and cut,
		/// and the cut-out recorded; `finish` then sees the set that was cut (padded or not) and the cut-out.
		/// An empty set (with a warning) when there is no region.
		std::unique_ptr<SharedImageSet> cutROI(
		    const SharedImageSet* images, std::optional<RegionOfInterest> roi,
		    const std::function<void(const SharedImageSet& source, const RegionOfInterest& roi, SharedImageSet& cut)>& finish = {}) const;
		/// A region of the size (after preprocessRoiSize) on the set's last frame, and in `reference` the
		/// dimensions of that frame once padded up to the region. Throws ImageSamplersException for no image.
		static RegionOfInterest sizedROI(const SharedImageSet* images, const Eigen::Vector3i& roiSize, Eigen::Vector3i& reference);
		/// The padding mode for a set: the label mode for targets.
		PaddingMode paddingModeFor(const SharedImageSet& images) const;
		/// Whether the field takes part under the current "apply_to".
		bool isFieldSelected(const std::string& field) const { return !activeFields() || activeFields()->count(field) > 0; }
		/// Keypoints and boxes keep their coordinates while the images of their item change: say so.
		void warnAboutUnfollowedFields(const DataItem& item) const;

		OperationParameter<PaddingMode> p_paddingMode{"padding_mode", PaddingMode::Clamp, this};
		OperationParameter<PaddingMode> p_labelPaddingMode{"label_padding_mode", PaddingMode::Clamp, this};
	};
} // namespace Quorvane::ML
