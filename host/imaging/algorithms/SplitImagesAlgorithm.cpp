/*
 * Cuts frames into padded, overlapping sub-images and merges such parts again by averaging. Both
 * directions take their geometry from layout(), so the settings must stay the same between
 * splitting and recombining, and part i must belong to offset i. compute() gathers the parts in a
 * local set and publishes it in m_output on success, from where takeOutput() hands it over.
 * recombineImages() uses neither m_input nor m_output: it adds the parts into float sums over the
 * padded frame, divides by the summed weights and crops the padding.
 */
#include "host/imaging/algorithms/SplitImagesAlgorithm.h"

#include "host/core/Log.h"
#include "host/core/Progress.h"
#include "host/imaging/PixelCast.h"
#include "host/imaging/SharedImageSet.h"
#include "host/imaging/algorithms/ImageProcessing.h"

#include <fmt/format.h>

#include <algorithm>
#include <vector>

namespace Quorvane
{
	namespace
	{
		const char* const kCategory = "SplitImagesAlgorithm";
		// Threads pay off only for large images: small sub-images are summed faster on the calling thread.
		constexpr uint64_t kParallelElements = uint64_t(1) << 20;

		// Integer division drops the remainder, so 7 with d = 4 gives 10 / 4 * 4 = 8, while 8
		// stays 8. Needs d of at least 1, which configurationError() enforces before layout() gets
		// here.
		int roundUp(int n, int d)
		{
			return (n + d - 1) / d * d;
		}

		Eigen::Matrix4d translation(const Eigen::Vector3i& t)
		{
			Eigen::Matrix4d m = Eigen::Matrix4d::Identity();
			m.block<3, 1>(0, 3) = t.cast<double>();
			return m;
		}

		/// Placement of a grid whose pixel (0, 0, 0) is pixel `origin` of the frame.
		Eigen::Matrix4d placedMatrix(const ImageDescriptorWorld& frame, const Eigen::Vector3i& origin, const ImageDescriptor& grid)
		{
			// Read from right to left: the grid's image coordinates become its pixel indices, the
			// origin shifts them to pixel indices of the frame, and the frame maps those to the
			// world. The origin may be negative, as it is for a grid that starts in the padding.
			return frame.pixelToWorldMatrix() * translation(origin) * pixelToImageMatrix(grid).inverse();
		}

		/// Adds the part's intensities, times the weight map (1 without one), into the sums of the padded frame.
		template <typename T>
		void accumulate(const TypedImage<T>& part, const float* weights, const Eigen::Vector3i& offset, const Eigen::Vector3i& padded,
		                std::vector<float>& sums, std::vector<float>& weightSums)
		{
			// Threads share out the slices, and different z of one part land in different slices
			// of the sums, so no two threads write the same element. Parts overlap each other,
			// however, so they have to be accumulated one after another.
			const ImageDescriptor& d = part.descriptor();
			const int channels = d.channels;
#pragma omp parallel for schedule(static) if (d.numberOfElements() >= kParallelElements)
			for (int z = 0; z < d.slices; ++z)
				for (int y = 0; y < d.height; ++y)
					for (int x = 0; x < d.width; ++x)
					{
						const float w = weights ? weights[(uint64_t(z) * d.height + y) * d.width + x] : 1.0f;
						const uint64_t target =
						    (uint64_t(z + offset[2]) * padded[1] + uint64_t(y + offset[1])) * padded[0] + uint64_t(x + offset[0]);
						// Stored numbers are turned into intensities before summing, so parts with
						// different pixel types, shifts or scales can be averaged together.
						for (int c = 0; c < channels; ++c)
							sums[target * channels + c] += w * static_cast<float>(d.storageToValue(double(part.at(x, y, z, c))));
						// One weight per pixel serves all its channels, hence this array is not
						// multiplied by the channel count.
						weightSums[target] += w;
					}
		}

		/// The weighted means over [start, start + size) of the padded frame, stored in the output's type and mapping.
		template <typename T>
		void storeMeans(const std::vector<float>& sums, const std::vector<float>& weightSums, const Eigen::Vector3i& start,
		                const Eigen::Vector3i& padded, TypedImage<T>& out)
		{
			const ImageDescriptor& d = out.descriptor();
			const int channels = d.channels;
#pragma omp parallel for schedule(static) if (d.numberOfElements() >= kParallelElements)
			for (int z = 0; z < d.slices; ++z)
				for (int y = 0; y < d.height; ++y)
					for (int x = 0; x < d.width; ++x)
					{
						const uint64_t source =
						    (uint64_t(z + start[2]) * padded[1] + uint64_t(y + start[1])) * padded[0] + uint64_t(x + start[0]);
						const float w = weightSums[source];
						for (int c = 0; c < channels; ++c)
						{
							// A pixel that no part covered has weight 0 and becomes intensity 0
							// instead of a division by zero.
							const double mean = w > 0.0f ? double(sums[source * channels + c]) / w : 0.0;
							out.at(x, y, z, c) = pixelCast<T>(d.valueToStorage(mean));
						}
					}
		}

		/// Weights of one sub-image: per split axis a ramp 1/(o+1), 2/(o+1), ... 1 across the overlap o at both
		/// ends, multiplied over the axes. Never 0, so every pixel keeps a defined mean.
		std::vector<float> rampWeights(const Eigen::Vector3i& size, const Eigen::Vector3i& splitAxes, int overlap)
		{
			// Example with size 6 and overlap 2: the axis reads 1/3, 2/3, 1, 1, 2/3, 1/3. Where
			// two neighbours share exactly 2 pixels, their weights add up to 1. Elsewhere, such as
			// at the frame's outer border or where the last part overlaps more, the sum differs
			// and storeMeans() evens it out by dividing.
			std::vector<float> axis[3];
			for (int a = 0; a < 3; ++a)
			{
				axis[a].assign(size_t(size[a]), 1.0f);
				if (!splitAxes[a] || overlap <= 0)
					continue;
				for (int i = 0; i < size[a]; ++i)
					axis[a][size_t(i)] = float(std::min({i + 1, size[a] - i, overlap + 1})) / float(overlap + 1);
			}
			std::vector<float> weights(size_t(size.prod()));
			for (int z = 0; z < size[2]; ++z)
				for (int y = 0; y < size[1]; ++y)
					for (int x = 0; x < size[0]; ++x)
						weights[(size_t(z) * size[1] + y) * size[0] + x] = axis[0][size_t(x)] * axis[1][size_t(y)] * axis[2][size_t(z)];
			return weights;
		}
	} // namespace

	SplitImagesAlgorithm::SplitImagesAlgorithm(SharedImageSet* input)
	    : m_input(input)
	{
	}

	SplitImagesAlgorithm::~SplitImagesAlgorithm() = default;

	bool SplitImagesAlgorithm::createCompatible(const DataList& data, Algorithm** out)
	{
		if (data.size() != 1 || !data.getImage())
			return false;
		if (out)
			*out = new SplitImagesAlgorithm(data.getImage());
		return true;
	}

	std::string SplitImagesAlgorithm::configurationError() const
	{
		const Eigen::Vector3i& d = p_dimensionDivisor.value();
		const Eigen::Vector3i& m = p_maxSize.value();
		// Must come before the overlap check, which divides by the divisor.
		if ((d.array() < 1).any())
			return fmt::format("The dimension divisor must be at least 1 on every axis, got [{}, {}, {}].", d[0], d[1], d[2]);
		if (p_overlap.value() < 0)
			return fmt::format("The overlap must not be negative, got {}.", p_overlap.value());
		// The same sub-image size as in layout(): a maximum of 10 with divisor 4 gives 8, so an
		// overlap of 8 is refused because the step would be 0. Axes without a positive maximum are
		// never split and need no check.
		for (int a = 0; a < 3; ++a)
			if (m[a] > 0 && p_overlap.value() >= std::max(d[a], m[a] / d[a] * d[a]))
				return fmt::format("The overlap of {} leaves no step between sub-images of at most {} pixels.", p_overlap.value(), m[a]);
		// The conversion is called just for its exception, whose text becomes the reason for an
		// unknown mode.
		try
		{
			stringToPaddingMode(p_paddingMode.value());
		}
		catch (const std::exception& e)
		{
			return e.what();
		}
		return {};
	}

	bool SplitImagesAlgorithm::checkConfigurationParameters() const
	{
		const std::string error = configurationError();
		if (!error.empty())
			QV_LOG_ERROR(kCategory, "{}", error);
		return error.empty();
	}

	std::optional<SplitImagesAlgorithm::Layout> SplitImagesAlgorithm::layout(const Eigen::Vector3i& size) const
	{
		if (!checkConfigurationParameters())
			return std::nullopt;
		if ((size.array() < 1).any())
		{
			QV_LOG_ERROR(kCategory, "Cannot split an image of size [{}, {}, {}].", size[0], size[1], size[2]);
			return std::nullopt;
		}
		Layout l;
		l.size = size;
		std::vector<int> starts[3];
		Eigen::Vector3i splitAxes = Eigen::Vector3i::Zero();
		for (int a = 0; a < 3; ++a)
		{
			// A single slice is a 2-D image, not a volume to be padded in depth.
			const int n = size[a], d = a == 2 && n == 1 ? 1 : p_dimensionDivisor.value()[a], m = p_maxSize.value()[a];
			// The decision to split looks at the rounded size: 100 pixels with divisor 16 count as
			// 112, so a maximum of 100 still splits the axis.
			const int multiple = roundUp(n, d);
			if (m <= 0 || multiple <= m)
			{
				l.patchSize[a] = l.paddedSize[a] = multiple;
				starts[a] = {0};
				continue;
			}
			splitAxes[a] = 1;
			// Example used below: n = 100, divisor 16, maximum 50 and overlap 8 give p = 48 and
			// step = 40.
			const int p = std::max(d, m / d * d);
			const int step = p - p_overlap.value();
			// A frame smaller than one sub-image (a divisor above the maximum) is padded to one sub-image.
			const int covered = std::max(p, p_ensureInputImageMultipleOfDivisor.value() ? multiple : n);
			// The number of steps after the first sub-image, rounded up: (100 - 48 + 39) / 40 = 2,
			// which makes three sub-images. It is 0 when one sub-image covers the axis.
			const int steps = (covered - p + step - 1) / step;
			l.patchSize[a] = p;
			// In the example the padded size is 100, or 48 + 2 * 40 = 128 when extending.
			l.paddedSize[a] = p_extendImage.value() ? p + steps * step : covered;
			for (int i = 0; i < steps; ++i)
				starts[a].push_back(i * step);
			// The last start is counted from the far end. The example gives 0, 40 and 52, so the
			// last two share 36 pixels rather than 8; extended to 128 it gives 0, 40 and 80, with
			// the overlap as set.
			starts[a].push_back(l.paddedSize[a] - p);
		}
		l.padBefore = (l.paddedSize - size) / 2;
		// The pixel loops below trust the layout: every sub-image lies inside the padded frame.
		for (int a = 0; a < 3; ++a)
			if (l.paddedSize[a] < size[a] || starts[a].front() < 0 || starts[a].back() + l.patchSize[a] > l.paddedSize[a])
			{
				QV_LOG_ERROR(kCategory, "No layout of sub-images fits an image of size [{}, {}, {}].", size[0], size[1], size[2]);
				return std::nullopt;
			}
		// recombineImages() pairs parts with offsets by index alone, so changing this order would
		// misplace parts that were made earlier.
		for (int z : starts[2])
			for (int y : starts[1])
				for (int x : starts[0])
					l.offsets.emplace_back(x, y, z);
		return l;
	}

	void SplitImagesAlgorithm::compute()
	{
		// An earlier result is dropped first, so a failed or canceled run leaves takeOutput() with
		// an empty list.
		m_output.reset();
		setStatus(Unknown);
		if (!m_input || m_input->empty())
		{
			QV_LOG_ERROR(kCategory, "No input image set to split.");
			setStatus(IncompatibleInput);
			return;
		}
		if (!checkConfigurationParameters())
		{
			setStatus(InvalidParameters);
			return;
		}
		const PaddingMode mode = stringToPaddingMode(p_paddingMode.value());
		auto output = m_input->clone(SharedImageSet::CloneWithoutFrames);
		for (int i = 0; i < m_input->size(); ++i)
		{
			const std::shared_ptr<SharedImage> frame = m_input->getShared(i);
			const std::optional<Layout> l = layout(frame->descriptor().dimensions());
			if (!l)
			{
				setStatus(Error);
				return;
			}
			// Both conditions matter: a single sub-image may still need padding. The frame is
			// added as a shared pointer, so input and output then hold the same image object.
			if (l->offsets.size() == 1 && l->paddedSize == l->size)
			{
				// Nothing to pad or split: the frame itself is the sub-image.
				output->add(frame);
				continue;
			}
			Progress::Task task(m_progress, static_cast<int>(l->offsets.size()), "Splitting images");
			ImageDescriptor partDescriptor = frame->descriptor();
			partDescriptor.setDimensions(l->patchSize);
			for (const Eigen::Vector3i& offset : l->offsets)
			{
				if (task.wasCanceled())
				{
					setStatus(Canceled);
					return;
				}
				// From here on the position is in pixels of the unpadded frame, negative where the
				// sub-image begins in the padding.
				const Eigen::Vector3i origin = offset - l->padBefore;
				auto part = std::make_shared<SharedImage>(MemImage::create(partDescriptor));
				// The two amounts say how far the part reaches beyond the frame at the start and
				// at the end; a negative amount crops. With size 100, patch 48 and 14 pixels of
				// padding before, the first part has origin -14 and the amounts 14 and -66: 100 +
				// 14 - 66 = 48.
				if (!ImageProcessing::computePadded(*frame->mem(), *part->mem(), mode, -origin, origin + l->patchSize - l->size))
				{
					QV_LOG_ERROR(kCategory, "Could not cut a sub-image at [{}, {}, {}].", origin[0], origin[1], origin[2]);
					setStatus(Error);
					return;
				}
				part->setMatrixToWorld(placedMatrix(frame->descriptorWorld(), origin, partDescriptor));
				part->setModality(frame->modality());
				part->setDirtyMem();
				output->add(std::move(part));
				task.incrementStep();
			}
		}
		// Reached once all frames are done, so a partial set is never published.
		m_output = std::move(output);
		setStatus(Success);
	}

	OwningDataList SplitImagesAlgorithm::takeOutput()
	{
		OwningDataList out;
		if (m_output)
			out.add(std::move(m_output));
		return out;
	}

	std::unique_ptr<SharedImage> SplitImagesAlgorithm::recombineImages(const SharedImageSet& parts,
	                                                                   const ImageDescriptorWorld& original) const
	{
		// Rebuilt from the original frame's size, not from the parts, which do not tell how they
		// were arranged.
		const std::optional<Layout> l = layout(original.descriptor.dimensions());
		if (!l)
			return nullptr;
		// A layout has at least one offset, so passing this check also means that part 0 below
		// exists.
		if (parts.size() != static_cast<int>(l->offsets.size()))
		{
			QV_LOG_ERROR(kCategory, "Expected {} sub-images to recombine, got {}.", l->offsets.size(), parts.size());
			return nullptr;
		}
		const ImageDescriptor first = parts.get(0)->descriptor();
		for (int i = 0; i < parts.size(); ++i)
		{
			// Size and channel count must agree because they index the shared sums. The pixel type
			// may differ from part to part, as each is dispatched on its own type.
			const ImageDescriptor& d = parts.get(i)->descriptor();
			if (d.dimensions() != l->patchSize || d.channels != first.channels)
			{
				QV_LOG_ERROR(kCategory, "Sub-image {} measures [{}, {}, {}] with {} channels; expected [{}, {}, {}] with {}.", i, d.width,
				             d.height, d.slices, d.channels, l->patchSize[0], l->patchSize[1], l->patchSize[2], first.channels);
				return nullptr;
			}
		}

		const uint64_t pixels = uint64_t(l->paddedSize.prod());
		std::vector<float> sums(pixels * uint64_t(first.channels), 0.0f), weightSums(pixels, 0.0f);
		// An axis with a single sub-image has no neighbour to blend with, so its weights stay 1.
		Eigen::Vector3i splitAxes;
		for (int a = 0; a < 3; ++a)
			splitAxes[a] = l->patchSize[a] < l->paddedSize[a] ? 1 : 0;
		const std::vector<float> weights =
		    p_weighted.value() ? rampWeights(l->patchSize, splitAxes, p_overlap.value()) : std::vector<float>();

		Progress::Task task(m_progress, parts.size(), "Recombining images");
		for (int i = 0; i < parts.size(); ++i)
		{
			// Cancellation also returns null, without a logged reason.
			if (task.wasCanceled())
				return nullptr;
			const MemImage& part = *parts.mem(i);
			dispatchPixelType(part.descriptor().pixelType,
			                  [&](auto v)
			                  {
				                  using T = decltype(v);
				                  accumulate<T>(*part.typed<T>(), weights.empty() ? nullptr : weights.data(), l->offsets[size_t(i)],
				                                l->paddedSize, sums, weightSums);
			                  });
			task.incrementStep();
		}

		// Type, channels and intensity mapping come from the parts, which may be predictions
		// unlike the original image; the pixel spacing comes from the original.
		ImageDescriptor d = first;
		d.spacing = original.descriptor.spacing;
		d.isMetric = original.descriptor.isMetric;
		// The window to cut from the padded frame: all of it, or the frame's own size starting
		// behind the leading padding.
		const Eigen::Vector3i start = p_skipUnpadding.value() ? Eigen::Vector3i::Zero() : l->padBefore;
		d.setDimensions(p_skipUnpadding.value() ? l->paddedSize : l->size);
		auto result = std::make_unique<SharedImage>(MemImage::create(d));
		dispatchPixelType(d.pixelType,
		                  [&](auto v)
		                  {
			                  using T = decltype(v);
			                  storeMeans<T>(sums, weightSums, start, l->paddedSize, *result->mem()->typed<T>());
		                  });
		// The difference is zero once the padding is removed. With the padding kept it is
		// -padBefore, which places the original pixels where they were in the world.
		result->setMatrixToWorld(placedMatrix(original, start - l->padBefore, d));
		result->setModality(parts.get(0)->modality());
		result->setDirtyMem();
		return result;
	}
} // namespace Quorvane
