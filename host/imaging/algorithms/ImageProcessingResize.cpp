/*
 * Makes cropped, padded and resampled copies of an image, leaving the input untouched. Each method
 * checks its arguments first and throws std::invalid_argument, then creates the output and hands
 * the pixel work to computePadded or the resampling kernel. Cropping and padding keep the pixel
 * spacing, while resampling changes it so that the physical extent stays the same.
 */
#include "host/imaging/algorithms/ImageProcessing.h"
#include "host/imaging/algorithms/ResamplingKernels.h"

#include <fmt/core.h>

#include <stdexcept>

namespace Quorvane
{
	namespace
	{
		std::string text(const Eigen::Vector3i& v)
		{
			return fmt::format("[{}, {}, {}]", v[0], v[1], v[2]);
		}

		std::unique_ptr<MemImage> withDimensions(const MemImage& input, const Eigen::Vector3i& dimensions)
		{
			ImageDescriptor d = input.descriptor();
			d.width = dimensions[0];
			d.height = dimensions[1];
			d.slices = dimensions[2];
			return MemImage::create(d, MemImage::Fill::Zeros);
		}
	} // namespace

	std::unique_ptr<MemImage> ImageProcessing::createCropped(const MemImage& input, const Eigen::Vector3i& offset,
	                                                         const Eigen::Vector3i& size)
	{
		const Eigen::Vector3i dims = input.descriptor().dimensions();
		// The box needs at least one pixel per axis and may touch the far edge: offset 70 with
		// size 30 fits 100 pixels, offset 71 does not.
		if ((size.array() < 1).any() || (offset.array() < 0).any() || ((offset + size).array() > dims.array()).any())
			throw std::invalid_argument("The box of " + text(size) + " pixels at " + text(offset) + " does not lie in an image of " +
			                            text(dims) + " pixels");
		// With 100 pixels, offset 10 and size 30, the amounts become -10 and -60, which leaves the
		// 30 wanted. Neither is ever positive, so the Zero mode has no added pixels to fill.
		auto output = withDimensions(input, size);
		// Cropping is padding by negative amounts.
		computePadded(input, *output, PaddingMode::Zero, -offset, -(dims - offset - size));
		return output;
	}

	std::unique_ptr<MemImage> ImageProcessing::createPadded(const MemImage& input, const Eigen::Vector3i& before,
	                                                        const Eigen::Vector3i& after, PaddingMode mode)
	{
		if ((before.array() < 0).any() || (after.array() < 0).any())
			throw std::invalid_argument("Padding amounts must not be negative, got " + text(before) + " and " + text(after));
		auto output = withDimensions(input, input.descriptor().dimensions() + before + after);
		computePadded(input, *output, mode, before, after);
		return output;
	}

	std::unique_ptr<MemImage> ImageProcessing::createResampledToDimensions(const MemImage& input, const Eigen::Vector3i& dimensions,
	                                                                       bool linear, bool average)
	{
		if ((dimensions.array() < 1).any())
			throw std::invalid_argument("Cannot resample to " + text(dimensions) + " pixels");
		const ImageDescriptor& in = input.descriptor();
		ImageDescriptor d = in;
		d.width = dimensions[0];
		d.height = dimensions[1];
		d.slices = dimensions[2];
		// Input pixels per output pixel. Going from 100 pixels to 50 gives 2, so a spacing of 1
		// becomes 2 and the extent stays 100.
		const Eigen::Vector3d ratio = in.dimensions().cast<double>().cwiseQuotient(dimensions.cast<double>());
		d.setSpacing(in.spacing.cwiseProduct(ratio), in.isMetric);
		auto output = MemImage::create(d, MemImage::Fill::Uninitialized);
		// Output pixel i covers input pixels [i·r, (i + 1)·r), so its centre lies at (i + 0.5)·r − 0.5.
		Eigen::Matrix4d a = Eigen::Matrix4d::Identity();
		for (int k = 0; k < 3; ++k)
		{
			a(k, k) = ratio[k];
			// At ratio 2 this is 0.5: output pixel 0 is centred between input pixels 0 and 1.
			// Without the half-pixel term the result would be displaced.
			a(k, 3) = 0.5 * ratio[k] - 0.5;
		}
		ResamplingKernels::resample(input, *output, a, linear, average);
		return output;
	}
} // namespace Quorvane
