#pragma once

#include "ml/patching/PatchLayout.h"
#include "ml/samplers/ImageROISampler.h"

#include <vector>

namespace Quorvane::ML
{
	class DataItem;

	/// Lays a regular, overlapping grid of patches over an image: draws one patch of it at random, or, with
	/// "extract_all_patches", cuts the image into all of them (one frame per patch). Every patch carries a
	/// PatchesFromImageDataComponent saying where it was cut from.
	class SplitROISampler : public ImageROISampler
	{
	public:
		explicit SplitROISampler(double stepSize = 0.8, bool extractAllPatches = false, bool allowDimensionChange = true);
		SplitROISampler(const Eigen::Vector3i& patchSize, double stepSize, bool extractAllPatches, bool allowDimensionChange);
		SplitROISampler(const Eigen::Vector2i& patchSize, double stepSize, bool extractAllPatches, bool allowDimensionChange);

		/// The base configuration, then the step check (which throws).
		bool configure(const Properties& properties) override;
		/// Takes the grid's patch size, step and padding mode as typed values and configures the other keys (label
		/// padding, device, seed, ...) from the properties; then the step check (which throws).
		bool configure(const Properties& properties, const Patching::PatchGridSettings& grid);
		/// Throws the operation error "`patch_step_size` value must be in range (0, 1]." for a bad step.
		void checkParams() const;

		/// The settings of its grid as typed values.
		Patching::PatchGridSettings gridSettings() const;
		/// The grid on the set's image: x outermost, z fastest.
		std::vector<RegionOfInterest> computeROIs(const SharedImageSet* images) const;
		/// One grid patch drawn at random; none for an empty grid.
		std::optional<RegionOfInterest> computeROI(const SharedImageSet* images) const override;
		/// One patch with its patch record.
		std::unique_ptr<SharedImageSet> extractROI(const SharedImageSet* images, std::optional<RegionOfInterest> roi) const override;
		/// The patches of a one-frame set as frames (all of them, or one drawn at random); null for an empty grid.
		std::shared_ptr<SharedImageSet> processImages(std::shared_ptr<SharedImageSet> images) const override;

		using ImageROISampler::process;
		/// Splits every selected image field; other fields are repeated once per patch.
		void process(DataItem& item) override;
		/// A new item with every image field cut to the region and full copies of the other fields.
		DataItem sampleFromROI(const DataItem& item, const RegionOfInterest& roi) const;

		OperationParameter<Eigen::Vector3i> p_roiSize{"roi_size", Eigen::Vector3i::Ones(), this, ParamRequired::Yes};
		OperationParameter<double> p_patchStepSize{"patch_step_size", 0.8, this};
		OperationParameter<bool> p_extractAllPatches{"extract_all_patches", false, this};
		OperationParameter<bool> p_allowDimensionChange{"allow_dimension_change", true, this};
	};
} // namespace Quorvane::ML
