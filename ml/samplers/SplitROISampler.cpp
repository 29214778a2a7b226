/*
 * Lays a grid of overlapping patches over an image, then either draws one position or cuts all of
 * them into the frames of one set. computeROIs checks the step and builds the grid, and both
 * computeROI and processImages choose from its result. For a whole item, process hands the
 * one-patch mode to the base class; in the full mode it runs processImages on each selected image
 * field, then repeats the non-image fields when the batch sizes no longer agree. Patch records
 * keep the source descriptor together with the region, so a patch can be traced back to its place.
 */
#include "ml/samplers/SplitROISampler.h"

#include "host/imaging/SharedImageSet.h"
#include "ml/DataItem.h"
#include "ml/components/PatchesFromImageDataComponent.h"
#include "ml/elements/ImageElement.h"
#include "ml/framework/FieldGrids.h"
#include "ml/framework/OperationFactory.h"
#include "ml/patching/PatchLayout.h"

#include <fmt/core.h>

namespace Quorvane::ML
{
	SplitROISampler::SplitROISampler(double stepSize, bool extractAllPatches, bool allowDimensionChange)
	    : ImageROISampler("SplitROISampler", PaddingMode::Clamp, PaddingMode::Clamp)
	{
		p_patchStepSize = stepSize;
		p_extractAllPatches = extractAllPatches;
		p_allowDimensionChange = allowDimensionChange;
		// Runs after the assignments because it reads the stored parameter, so a step outside the
		// range makes construction throw.
		checkParams();
	}

	SplitROISampler::SplitROISampler(const Eigen::Vector3i& patchSize, double stepSize, bool extractAllPatches, bool allowDimensionChange)
	    : SplitROISampler(stepSize, extractAllPatches, allowDimensionChange)
	{
		p_roiSize = patchSize;
	}

	// A flat patch becomes one voxel deep: (64, 32) is stored as (64, 32, 1).
	SplitROISampler::SplitROISampler(const Eigen::Vector2i& patchSize, double stepSize, bool extractAllPatches, bool allowDimensionChange)
	    : SplitROISampler(Eigen::Vector3i(patchSize[0], patchSize[1], 1), stepSize, extractAllPatches, allowDimensionChange)
	{
	}

	bool SplitROISampler::configure(const Properties& properties)
	{
		const bool ok = Operation::configure(properties);
		// The check needs the step just read. If it throws, nothing here restores the earlier
		// values.
		checkParams();
		return ok;
	}

	bool SplitROISampler::configure(const Properties& properties, const Patching::PatchGridSettings& grid)
	{
		p_roiSize = grid.patchSize;
		p_patchStepSize = grid.stepFraction;
		setPaddingMode(grid.paddingMode);
		// The typed values stand; the base configuration only reads the other keys.
		setManuallyConfiguredParameters({&p_roiSize, &p_patchStepSize, &p_paddingMode});
		bool ok = false;
		try
		{
			ok = Operation::configure(properties);
		}
		catch (...)
		{
			// The exemption must end with this call on both paths. If it stayed set after an
			// exception, a later plain configure would still pass over these three keys.
			setManuallyConfiguredParameters({});
			throw;
		}
		setManuallyConfiguredParameters({});
		checkParams();
		return ok;
	}

	void SplitROISampler::checkParams() const
	{
		const double step = p_patchStepSize.value();
		// The negated form also refuses NaN: both comparisons are false for it, so the negation is
		// true. Testing for step <= 0 or step > 1 instead would let NaN through.
		if (!(step > 0.0 && step <= 1.0))
			throwOperationError("`patch_step_size` value must be in range (0, 1].");
	}

	std::vector<RegionOfInterest> SplitROISampler::computeROIs(const SharedImageSet* images) const
	{
		if (inputIsEmptyOrNull(images))
			throw ImageSamplersException("Got empty image.");
		// The step may have been set without configure; a step of 0 would never advance.
		checkParams();
		const Eigen::Vector3i imageSize = images->img(-1)->descriptorWorld().descriptor.dimensions();
		const Eigen::Vector3i patch = Patching::patchSizeFor(imageSize, gridSettings());
		// Steps follow the patch actually cut: a size of 0 or -1 on an axis of one pixel became 1 above, and
		// that axis then has the one position 0 rather than a step of length 0.
		return Patching::overlappingGrid(imageSize, patch, p_patchStepSize.value());
	}

	// computeROIs and the warning in process both derive the patch size from these settings, so
	// the size reported is the one the grid was laid with.
	Patching::PatchGridSettings SplitROISampler::gridSettings() const
	{
		Patching::PatchGridSettings settings;
		settings.patchSize = p_roiSize.value();
		settings.stepFraction = p_patchStepSize.value();
		settings.paddingMode = paddingMode();
		settings.labelPaddingMode = labelPaddingMode();
		settings.allowDimensionChange = p_allowDimensionChange.value();
		return settings;
	}

	std::optional<RegionOfInterest> SplitROISampler::computeROI(const SharedImageSet* images) const
	{
		const std::vector<RegionOfInterest> grid = computeROIs(images);
		if (grid.empty())
			return std::nullopt;
		// The range is valid only because an empty grid has returned already: size() is unsigned,
		// so 0 - 1 would wrap to the largest size_t.
		return grid[randomGenerator().getUniformInteger<size_t>(0, grid.size() - 1)];
	}

	std::unique_ptr<SharedImageSet> SplitROISampler::extractROI(const SharedImageSet* images, std::optional<RegionOfInterest> roi) const
	{
		return cutROI(images, roi,
		              [](const SharedImageSet& source, const RegionOfInterest& cutRoi, SharedImageSet& patch)
		              {
			              // The record takes its descriptor from the source given to this
			              // callback, along with the region that was cut from it, so offset and
			              // descriptor belong together.
			              patch.components().add(std::make_unique<PatchesFromImageDataComponent>(
			                  std::vector<PatchInfo>{PatchInfo{source.img(-1)->descriptorWorld(), cutRoi}}));
		              });
	}

	std::shared_ptr<SharedImageSet> SplitROISampler::processImages(std::shared_ptr<SharedImageSet> images) const
	{
		// Null and empty sets come back as they are, whereas computeROIs throws for them; the test
		// must therefore come first.
		if (inputIsEmptyOrNull(images.get()))
			return images;
		if (images->size() > 1)
			throwOperationError("Samplers only work for single-frame image sets, please split the image set beforehand.");
		std::vector<RegionOfInterest> regions = computeROIs(images.get());
		if (regions.empty())
			return nullptr;
		// Narrowing the list to one entry lets the rest of the function serve both modes. The
		// braces copy the chosen region before the old contents are replaced.
		if (!p_extractAllPatches.value())
			regions = {regions[randomGenerator().getUniformInteger<size_t>(0, regions.size() - 1)]};

		// Every patch has the same size: the image is padded up to it once, then all patches are cut from it.
		const std::unique_ptr<SharedImageSet> padded = padImageToDimensions(images.get(), regions.front().size, paddingModeFor(*images));
		// A null result means the input itself is cut. Otherwise source refers into padded, which
		// must stay alive until the crops are made.
		const SharedImageSet& source = padded ? *padded : *images;
		const ImageDescriptorWorld sourceDescriptor = source.img(-1)->descriptorWorld();
		std::vector<std::shared_ptr<SharedImage>> patches = cropRegions(source, regions, computingDevice());

		std::shared_ptr<SharedImageSet> output = images->clone(SharedImageSet::CloneWithoutFrames);
		// Records are added in the same order as the frames, so infos[i] describes frame i. That
		// pairing has to survive any change to the loop.
		std::vector<PatchInfo> infos;
		infos.reserve(regions.size());
		for (size_t i = 0; i < regions.size(); ++i)
		{
			output->add(std::move(patches[i]));
			infos.push_back(PatchInfo{sourceDescriptor, regions[i]});
		}
		output->components().add(std::make_unique<PatchesFromImageDataComponent>(std::move(infos)));
		return output;
	}

	void SplitROISampler::process(DataItem& item)
	{
		// An item without a common batch size is refused, as is one of 2 or more; 0 and 1 pass.
		const std::optional<std::size_t> batch = item.batchSize();
		if (!batch)
			throw ImageSamplersException("SplitROISampler needs an input item with consistent batch size.");
		if (*batch >= 2)
			throw ImageSamplersException("Samplers only work for single-frame image sets, please split the data item beforehand.");
		if (!p_extractAllPatches.value())
		{
			ImageROISampler::process(item);
			return;
		}

		std::vector<const ImageElement*> imageElements;
		for (const auto& [field, element] : item.elements())
			if (const auto* image = dynamic_cast<const ImageElement*>(element.get()))
				imageElements.push_back(image);
		// With one image field there is nothing to compare. The check covers unselected image
		// fields too, since the list is built without asking isFieldSelected.
		if (imageElements.size() >= 2)
		{
			const SharedImageSet& reference = *imageElements.front()->sis();
			// Only dimensions, spacing and the metric flag are compared; other differences between
			// the descriptors do not stop the split.
			constexpr int flags = ImageDescriptor::CompareDimensions | ImageDescriptor::CompareSpacing | ImageDescriptor::CompareIsMetric;
			for (const ImageElement* element : imageElements)
			{
				const SharedImageSet& set = *element->sis();
				for (int i = 0; i < set.size(); ++i)
				{
					const SharedImage* other = reference.get(i);
					if (!other || !set.get(i)->descriptor().isApprox(other->descriptor(), flags))
						throw ImageSamplersException("Input item contains image elements with spatially incompatible images");
				}
			}
		}

		// These pointers are borrowed from the item. They are used for the warning before the loop
		// further down replaces the image sets.
		std::vector<NamedSet> cutAlike;
		for (const auto& [field, element] : item.elements())
			if (const auto* image = dynamic_cast<const ImageElement*>(element.get()); image && isFieldSelected(field))
				cutAlike.emplace_back(field, image->sis().get());
		if (!cutAlike.empty())
			warnOfFieldsOnOtherGrids(*this, "cut into patches at the same voxel indices", cutAlike.front(), cutAlike);

		bool replaced = false;
		int patches = 0;
		for (const auto& [field, element] : item.elements())
		{
			auto* image = dynamic_cast<ImageElement*>(element.get());
			if (!image || !isFieldSelected(field))
				continue;
			// The new set goes into the existing element, so the container being walked keeps its
			// entries.
			if (std::shared_ptr<SharedImageSet> result = processImages(image->sis()))
			{
				patches = result->size();
				image->setSis(std::move(result));
				replaced = true;
			}
			else if (image->sis() && !image->sis()->empty())
			{
				// The grid has no position on an axis where the image is shorter than a patch by a step or more.
				const Eigen::Vector3i size = image->sis()->img(-1)->descriptor().dimensions();
				// With a patch of 10 and a step fraction of 0.8 the step is 8: an image of length
				// 2 is short by 8 and gets no patch, while one of length 3 is short by 7 and is
				// still padded and cut.
				const Eigen::Vector3i patch = Patching::patchSizeFor(size, gridSettings());
				warnOperationUnexpectedBehaviourOnce(
				    "no patch", fmt::format("No patch is cut from field '{}': its image ({}x{}x{}) is shorter than a patch ({}x{}x{}) by a "
				                            "step (roi_size times patch_step_size) or more on an axis, so it is left as it is",
				                            field, size[0], size[1], size[2], patch[0], patch[1], patch[2]));
			}
		}
		if (!replaced)
			return;
		// Cutting an image into 12 patches leaves a non-image field of batch size 1 out of
		// agreement, so that field is stacked from 12 copies. A single patch can leave the sizes
		// equal, and then nothing is copied.
		if (!item.batchSize())
		{
			// Every patch frame gets its own copy of the fields that are not cut.
			std::vector<std::string> others;
			// Names are collected first because item.set below changes the item, which could
			// disturb a loop still walking its elements.
			for (const auto& [field, element] : item.elements())
				if (!dynamic_cast<const ImageElement*>(element.get()))
					others.push_back(field);
			for (const std::string& field : others)
			{
				const DataElement* element = item.get(field);
				std::vector<std::shared_ptr<DataElement>> copies;
				for (int i = 0; i < patches; ++i)
					copies.push_back(element->clone(DataElement::CloneOptions::DeepCopy));
				item.set(field, std::shared_ptr<DataElement>(DataElement::stack(copies)));
			}
		}
		warnAboutUnfollowedFields(item);
	}

	// Leaves the input item untouched and, unlike process, cuts every image field without asking
	// isFieldSelected.
	DataItem SplitROISampler::sampleFromROI(const DataItem& item, const RegionOfInterest& roi) const
	{
		DataItem patch;
		for (const auto& [field, element] : item.elements())
		{
			if (const auto* image = dynamic_cast<const ImageElement*>(element.get()))
				patch.set(field, std::shared_ptr<SharedImageSet>(extractROI(image->sis().get(), roi)));
			else
				patch.set(field, std::shared_ptr<DataElement>(element->clone(DataElement::CloneOptions::DeepCopy)));
		}
		warnAboutUnfollowedFields(patch);
		return patch;
	}
} // namespace Quorvane::ML

QV_OPERATION_REGISTRAR(SplitROISampler);
