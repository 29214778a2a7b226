/*
 * Works out where overlapping pieces of a frame lie, cuts them out and merges processed pieces
 * into one image again. Two schemes live side by side: an evenly spread patch grid that may yield
 * no position, with problems thrown as exceptions, and a padded sub-image layout that reports
 * problems through an error string. In the second, the layout holds offsets in the padded frame;
 * cutting and placing both subtract the front padding to get frame coordinates. Merging derives
 * the layout afresh from the frame size and rules, so it depends on the same rules and the same
 * part order as the cutting. Nothing is kept between calls.
 */
#include "ml/patching/PatchLayout.h"

#include "host/imaging/SharedImageSet.h"
#include "ml/DataItem.h"
#include "ml/elements/ImageElement.h"
#include "ml/patching/FrameKernels.h"
#include "ml/patching/Recombination.h"
#include "ml/support/Exceptions.h"

#include <fmt/core.h>

#include <algorithm>
#include <cmath>
#include <exception>

namespace Quorvane::ML::Patching
{
	namespace
	{
		// Integer division drops the remainder after d - 1 was added: 100 with a divisor of 32
		// gives 131 / 32 = 4, so 128, while 96 stays 96. Needs d of at least 1.
		int roundUp(int n, int d)
		{
			return (n + d - 1) / d * d;
		}
	} // namespace

	std::vector<RegionOfInterest> overlappingGrid(const Eigen::Vector3i& imageSize, const Eigen::Vector3i& patch, double stepFraction,
	                                              bool coverShortAxes)
	{
		// Kept fractional, since rounding here would change the number of steps: a patch of 64 at
		// 0.8 steps by 51.2 pixels.
		const Eigen::Vector3d stepLength = patch.cast<double>() * stepFraction;
		std::vector<int> positions[3];
		for (int a = 0; a < 3; ++a)
		{
			// Negative where the image is shorter than the patch.
			const int d = imageSize[a] - patch[a];
			// n + 1 positions from 0 to d, evenly spread, so that neighbours overlap by at least the step's share.
			// A step below one pixel would only repeat positions (and a tiny one would push billions of them):
			// at most every pixel from 0 to d is a position. Negative n (no position) is kept at -1.
			const double steps = std::min(std::ceil(double(d) / stepLength[a]), double(std::max(d, 0)));
			// Image 200, patch 64, fraction 0.8: d is 136, 136 / 51.2 rounds up to n = 3, and the
			// positions are 0, 45, 91 and 136. Image 60 gives d = -4, which rounds up to 0 steps
			// and the single position 0. Image 10 gives d = -54 and n = -1, so no position unless
			// coverShortAxes lifts n to 0.
			const int n = static_cast<int>(std::max(steps, coverShortAxes ? 0.0 : -1.0));
			// The guard avoids a division by zero when a single position is left, and that
			// position is then 0.
			const double spacing = n >= 1 ? double(d) / n : 0.0;
			for (int j = 0; j <= n; ++j)
				positions[a].push_back(static_cast<int>(std::round(j * spacing)));
		}

		std::vector<RegionOfInterest> grid;
		grid.reserve(positions[0].size() * positions[1].size() * positions[2].size());
		for (int x : positions[0])
			for (int y : positions[1])
				for (int z : positions[2])
				{
					RegionOfInterest roi;
					roi.offset = Eigen::Vector3i(x, y, z);
					roi.size = patch;
					grid.push_back(roi);
				}
		return grid;
	}

	Eigen::Vector3i patchSizeFor(const Eigen::Vector3i& imageSize, const PatchGridSettings& settings)
	{
		// Shrinking one-pixel axes comes before the checks, so a one-slice image can reach the
		// depth error below only when allowDimensionChange keeps the configured depth.
		Eigen::Vector3i size = settings.patchSize;
		if (!settings.allowDimensionChange)
			for (int a = 0; a < 3; ++a)
				if (imageSize[a] == 1)
					size[a] = 1;
		if (imageSize[2] == 1 && size[2] != 1)
			throw ImageSamplersException(fmt::format("ROI size {}x{}x{} is invalid for image of size {}x{}x{}", size[0], size[1], size[2],
			                                         imageSize[0], imageSize[1], imageSize[2]));
		if (size.minCoeff() < 1)
			throw ImageSamplersException(fmt::format("ROI size {}x{}x{} must be positive.", size[0], size[1], size[2]));
		return size;
	}

	std::shared_ptr<SharedImage> cutRegion(const std::shared_ptr<SharedImage>& frame, const RegionOfInterest& roi, PaddingMode mode)
	{
		// The region's offset counts from the start of the padded frame, whereas the cut is given
		// frame coordinates, so the front padding is subtracted. A frame 50 wide with a region of
		// 64 is padded by 14, 7 in front, and offset 0 becomes -7. Axes already as long as the
		// region get a target equal to their own size.
		const Eigen::Vector3i dims = frame->descriptor().dimensions();
		const PaddingDoneInfo::PadSize pad = amountsToTarget(dims, dims.cwiseMax(roi.size));
		const Eigen::Vector3i before(pad.x[0], pad.y[0], pad.z[0]);
		return cutPatch(frame, roi.offset - before, roi.size, mode);
	}

	std::string rulesError(const SubImageRules& rules)
	{
		const Eigen::Vector3i& d = rules.divisor;
		const Eigen::Vector3i& m = rules.maxSize;
		// Must stay ahead of the overlap test, which divides by the divisor.
		if ((d.array() < 1).any())
			return fmt::format("The dimension divisor must be at least 1 on every axis, got [{}, {}, {}].", d[0], d[1], d[2]);
		if (rules.overlap < 0)
			return fmt::format("The overlap must not be negative, got {}.", rules.overlap);
		// The overlap is held against the size sub-images really get: a maximum of 100 with a
		// divisor of 32 means 96, so an overlap of 95 passes with a step of 1 and 96 is refused.
		// Axes without a maximum are never split and are not tested.
		for (int a = 0; a < 3; ++a)
			if (m[a] > 0 && rules.overlap >= std::max(d[a], m[a] / d[a] * d[a]))
				return fmt::format("The overlap of {} leaves no step between sub-images of at most {} pixels.", rules.overlap, m[a]);
		return {};
	}

	std::optional<SubImageLayout> subImageLayout(const Eigen::Vector3i& size, const SubImageRules& rules, std::string& error)
	{
		error = rulesError(rules);
		if (!error.empty())
			return std::nullopt;
		if ((size.array() < 1).any())
		{
			error = fmt::format("Cannot split an image of size [{}, {}, {}].", size[0], size[1], size[2]);
			return std::nullopt;
		}
		SubImageLayout l;
		l.size = size;
		std::vector<int> starts[3];
		for (int a = 0; a < 3; ++a)
		{
			// With a divisor of 1 a single slice also stays below any positive maximum, so it is
			// never split in depth.
			const int n = size[a], d = a == 2 && n == 1 ? 1 : rules.divisor[a], m = rules.maxSize[a];
			const int multiple = roundUp(n, d);
			if (m <= 0 || multiple <= m)
			{
				l.patchSize[a] = l.paddedSize[a] = multiple;
				starts[a] = {0};
				continue;
			}
			// Traced for n = 250, d = 32, m = 100 and overlap 16: p = 96, step = 80, covered = 250
			// and steps = 2, so the starts are 0, 80 and 154. With extendImage the padded size
			// becomes 96 + 160 = 256 and the last start 160.
			const int p = std::max(d, m / d * d);
			// At least 1, because rulesError has already refused larger overlaps; the division
			// below relies on it.
			const int step = p - rules.overlap;
			// A frame smaller than one sub-image (a divisor above the maximum) is padded to one sub-image.
			const int covered = std::max(p, rules.ensureMultipleOfDivisor ? multiple : n);
			const int steps = (covered - p + step - 1) / step;
			l.patchSize[a] = p;
			l.paddedSize[a] = rules.extendImage ? p + steps * step : covered;
			// The last start is added separately so that it ends flush with the padded frame. It
			// may therefore overlap its neighbour by more than the rule asks: 22 pixels instead of
			// 16 for starts 80 and 154.
			for (int i = 0; i < steps; ++i)
				starts[a].push_back(i * step);
			starts[a].push_back(l.paddedSize[a] - p);
		}
		l.padBefore = (l.paddedSize - size) / 2;
		// Cutting and recombining trust the layout: every sub-image lies inside the padded frame.
		for (int a = 0; a < 3; ++a)
			if (l.paddedSize[a] < size[a] || starts[a].front() < 0 || starts[a].back() + l.patchSize[a] > l.paddedSize[a])
			{
				error = fmt::format("No layout of sub-images fits an image of size [{}, {}, {}].", size[0], size[1], size[2]);
				return std::nullopt;
			}
		// This order is a contract: parts are matched to offsets by index alone when they are cut
		// and recombined.
		for (int z : starts[2])
			for (int y : starts[1])
				for (int x : starts[0])
					l.offsets.emplace_back(x, y, z);
		return l;
	}

	std::vector<std::shared_ptr<SharedImage>> cutSubImages(const std::shared_ptr<SharedImage>& frame, const SubImageLayout& layout,
	                                                       PaddingMode mode, std::string& error)
	{
		// The caller receives the same image object here, not a copy.
		if (layout.isWholeFrame())
			return {frame};
		std::vector<std::shared_ptr<SharedImage>> parts;
		parts.reserve(layout.offsets.size());
		for (const Eigen::Vector3i& offset : layout.offsets)
		{
			// Negative where the sub-image begins in the front margin.
			const Eigen::Vector3i origin = offset - layout.padBefore;
			std::shared_ptr<SharedImage> part = cutPatch(frame, origin, layout.patchSize, mode);
			if (!part)
			{
				error = fmt::format("Could not cut a sub-image at [{}, {}, {}].", origin[0], origin[1], origin[2]);
				return {};
			}
			parts.push_back(std::move(part));
		}
		return parts;
	}

	Recombination::SubImageGrid subImageGrid(const SubImageLayout& layout, const ImageDescriptorWorld& original, const SubImageRules& rules)
	{
		Recombination::SubImageGrid grid;
		grid.frame = original;
		// With skipUnpadding the grid begins padBefore pixels ahead of the frame, so a padding of
		// 3 gives origin -3; otherwise the origin is 0.
		const Eigen::Vector3i start = rules.skipUnpadding ? Eigen::Vector3i::Zero() : layout.padBefore;
		grid.origin = start - layout.padBefore;
		grid.size = rules.skipUnpadding ? layout.paddedSize : layout.size;
		grid.overlap = rules.overlap;
		// Ramps are wanted only along axes that have neighbouring sub-images; an unsplit axis
		// keeps weight 1.
		for (int a = 0; a < 3; ++a)
			grid.splitAxes[a] = layout.patchSize[a] < layout.paddedSize[a] ? 1 : 0;
		return grid;
	}

	RegionOfInterest subImagePlace(const SubImageLayout& layout, size_t i, const SubImageRules& rules)
	{
		// Regions are the sub-images' places relative to the start of the output grid.
		RegionOfInterest roi;
		// Without skipUnpadding this can be negative or reach past the far end; Recombination
		// clips such regions to the output grid.
		roi.offset = layout.offsets[i] - (rules.skipUnpadding ? Eigen::Vector3i::Zero() : layout.padBefore);
		roi.size = layout.patchSize;
		return roi;
	}

	std::shared_ptr<SharedImage> recombineSubImages(const SharedImageSet& parts, const ImageDescriptorWorld& original,
	                                                const SubImageRules& rules, std::string& error)
	{
		const std::optional<SubImageLayout> l = subImageLayout(original.descriptor.dimensions(), rules, error);
		if (!l)
			return nullptr;
		// A layout has at least one offset, so passing this check also guarantees that part 0
		// exists for the comparison below.
		if (parts.size() != static_cast<int>(l->offsets.size()))
		{
			error = fmt::format("Expected {} sub-images to recombine, got {}.", l->offsets.size(), parts.size());
			return nullptr;
		}
		const ImageDescriptor first = parts.get(0)->descriptor();
		for (int i = 0; i < parts.size(); ++i)
		{
			const ImageDescriptor& d = parts.get(i)->descriptor();
			if (d.dimensions() != l->patchSize || d.channels != first.channels)
			{
				error = fmt::format("Sub-image {} measures [{}, {}, {}] with {} channels; expected [{}, {}, {}] with {}.", i, d.width,
				                    d.height, d.slices, d.channels, l->patchSize[0], l->patchSize[1], l->patchSize[2], first.channels);
				return nullptr;
			}
		}

		const Recombination::SubImageGrid grid = subImageGrid(*l, original, rules);
		// The parts are averaged on the output grid: regions are the sub-images' places relative to its start.
		const std::string field = "image";
		// Fixes the work to the CPU. The failure callback can do nothing because
		// Recombination::fail throws after calling it, and the catch below turns that into the
		// error text.
		Recombination recombination({[](const SharedImageSet*) { return ImageMath::CPU; }, [] {}, [](const std::string&) {}});
		try
		{
			for (int i = 0; i < parts.size(); ++i)
			{
				DataItem item;
				// Each part is wrapped in a set of its own, since Recombination::add refuses a set
				// that does not hold exactly one image.
				item.set(field, std::make_shared<SharedImageSet>(parts.getShared(i)));
				// Setup takes channels, pixel type, shift and scale from an item but adds no
				// pixels, so part 0 is still added afterwards.
				if (i == 0)
					recombination.setupSubImages(item, grid, rules.weighted ? RecombineMode::Weighted : RecombineMode::Default);
				recombination.add(item, subImagePlace(*l, size_t(i), rules));
			}
			DataItem result = recombination.finalize();
			return result.get<ImageElement>(field)->sis()->getShared(0);
		}
		catch (const std::exception& e)
		{
			error = e.what();
			return nullptr;
		}
	}
} // namespace Quorvane::ML::Patching
