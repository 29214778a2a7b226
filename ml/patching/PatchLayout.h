#pragma once

#include "host/imaging/ImageDescriptor.h"
#include "host/imaging/PaddingMode.h"
#include "ml/data/RegionOfInterest.h"
#include "ml/patching/Recombination.h"

#include <Eigen/Core>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace Quorvane
{
	class SharedImage;
	class SharedImageSet;
} // namespace Quorvane

namespace Quorvane::ML::Patching
{
	/// The overlapping grid of patches on an image: per axis n + 1 positions from 0 to (image - patch), evenly spread
	/// and rounded, n being the fewest steps of at most `stepFraction` · patch pixels, but at most one position per
	/// pixel. An axis where the image is shorter than the patch by a step or more has no position, so the grid is then
	/// empty, unless `coverShortAxes` gives it the one position 0 (the patch padded), as for an image shorter by less.
	/// x outermost, z fastest.
	std::vector<RegionOfInterest> overlappingGrid(const Eigen::Vector3i& imageSize, const Eigen::Vector3i& patchSize, double stepFraction,
	                                              bool coverShortAxes = false);

	/// The patch grid of version-8 model files and of the split sampler: patches of `patchSize` whose origins step by
	/// `stepFraction` of it (overlappingGrid), cut with the padding modes where they reach past the image.
	struct PatchGridSettings
	{
		Eigen::Vector3i patchSize = Eigen::Vector3i::Ones();
		double stepFraction = 0.8;
		PaddingMode paddingMode = PaddingMode::Mirror;
		/// The mode for target (label) images.
		PaddingMode labelPaddingMode = PaddingMode::Clamp;
		/// Without it, an axis on which the image is one pixel long gets patches one pixel long.
		bool allowDimensionChange = false;
	};

	/// The patch actually cut from an image of that size. Throws ImageSamplersException for a size below one, or a
	/// depth other than one on an image of one slice.
	Eigen::Vector3i patchSizeFor(const Eigen::Vector3i& imageSize, const PatchGridSettings& settings);

	/// The patch of `roi` cut from the frame as the samplers cut it: the frame padded, centred, up to at least the
	/// region's size where it is smaller, and the region cut from that (margins filled by the mode).
	std::shared_ptr<SharedImage> cutRegion(const std::shared_ptr<SharedImage>& frame, const RegionOfInterest& roi, PaddingMode mode);

	/// The sub-image rules of model files below version 8: every frame padded to a multiple of the divisor and, where
	/// larger than the maximum size along an axis, cut into overlapping sub-images of at most that size.
	///
	/// Per axis, with n the frame's size, d the divisor and m the maximum size: the frame is split when m > 0 and n
	/// rounded up to a multiple of d exceeds m. Sub-images then measure P = m rounded down to a multiple of d (at least
	/// d) and start every P − overlap pixels; the last one ends flush with the padded frame, which measures n
	/// (`ensureMultipleOfDivisor`: n rounded up to a multiple of d) or, with `extendImage`, whatever makes the steps
	/// tile it exactly. An axis that is not split is padded to a multiple of d and forms one sub-image. Padding is split
	/// evenly between both ends (the odd pixel at the end). A single slice is a 2-D image: its depth is never padded.
	struct SubImageRules
	{
		Eigen::Vector3i maxSize = Eigen::Vector3i::Constant(-1);
		int overlap = 0;
		Eigen::Vector3i divisor = Eigen::Vector3i::Ones();
		PaddingMode paddingMode = PaddingMode::Mirror;
		bool extendImage = false;
		bool ensureMultipleOfDivisor = false;
		/// Averages overlaps with weights ramping linearly across the overlap instead of plainly.
		bool weighted = false;
		/// Recombined images keep the padded grid.
		bool skipUnpadding = false;
	};

	/// Why the rules describe no layout, or nothing when they do: divisors of at least 1, an overlap of at least 0 and
	/// below every sub-image size it applies to.
	std::string rulesError(const SubImageRules& rules);

	/// Where the sub-images of one frame lie.
	struct SubImageLayout
	{
		Eigen::Vector3i size = Eigen::Vector3i::Ones();       ///< the frame's own size
		Eigen::Vector3i paddedSize = Eigen::Vector3i::Ones(); ///< the padded frame that the sub-images tile
		Eigen::Vector3i padBefore = Eigen::Vector3i::Zero();  ///< padding at the start of each axis
		Eigen::Vector3i patchSize = Eigen::Vector3i::Ones();
		std::vector<Eigen::Vector3i> offsets; ///< sub-image origins in the padded frame; x fastest, z slowest

		/// Whether the frame itself is the only sub-image.
		bool isWholeFrame() const { return offsets.size() == 1 && paddedSize == size; }
	};

	/// The layout for a frame of that size; nothing, with the reason in `error`, for invalid rules or an empty size.
	std::optional<SubImageLayout> subImageLayout(const Eigen::Vector3i& size, const SubImageRules& rules, std::string& error);

	/// The sub-images of one frame in the layout's order, margins filled by the mode, each placed where it lies in the
	/// world; the frame itself when it is the only one. Empty, with the reason in `error`, when one cannot be cut.
	std::vector<std::shared_ptr<SharedImage>> cutSubImages(const std::shared_ptr<SharedImage>& frame, const SubImageLayout& layout,
	                                                       PaddingMode mode, std::string& error);

	/// Where the predictions of a frame's sub-images are averaged: the frame's own grid or, with `rules.skipUnpadding`,
	/// the padded one, placed on the frame `original`.
	Recombination::SubImageGrid subImageGrid(const SubImageLayout& layout, const ImageDescriptorWorld& original,
	                                         const SubImageRules& rules);
	/// The place of sub-image i on that grid.
	RegionOfInterest subImagePlace(const SubImageLayout& layout, size_t i, const SubImageRules& rules);

	/// Puts sub-images of one frame (or predictions of their size, any channels and pixel type) back together: the mean
	/// of the parts covering each pixel (ramp-weighted with `rules.weighted`), on the frame's grid or, with
	/// `rules.skipUnpadding`, on the padded grid, in the pixel type, channels, shift and scale of the first part. Null,
	/// with the reason in `error`, when the parts do not match the layout.
	std::shared_ptr<SharedImage> recombineSubImages(const SharedImageSet& parts, const ImageDescriptorWorld& original,
	                                                const SubImageRules& rules, std::string& error);
} // namespace Quorvane::ML::Patching
