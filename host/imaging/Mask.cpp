/*
 * Turns a mask definition into a one-channel image of ones and zeros. Both kinds of mask end in
 * binarise, which puts channel 0 of each pixel to a predicate. ExplicitMask feeds it the mask's
 * own image, resampled first when the grids differ, while IntensityMask feeds it the frame itself.
 */
#include "host/imaging/Mask.h"

#include "host/imaging/SharedImage.h"
#include "host/imaging/algorithms/ImageResamplingAlgorithm.h"

#include <stdexcept>

namespace Quorvane
{
	namespace
	{
		// Only the dimensions and the spacing are taken over; the frame's pixel type and channel
		// count don't reach the mask.
		ImageDescriptor maskDescriptor(const ImageDescriptor& frame)
		{
			ImageDescriptor d(PixelType::UByte, frame.dimensions(), 1);
			d.setSpacing(frame.spacing, frame.isMetric);
			return d;
		}

		/// 1 (0 when inverted) where `counts` holds for the channel-0 value (stored, or the intensity), per pixel.
		template <typename Pred> std::unique_ptr<MemImage> binarise(const MemImage& image, bool raw, bool inverted, Pred counts)
		{
			const ImageDescriptor& d = image.descriptor();
			auto out = MemImage::create(maskDescriptor(d));
			auto* dst = static_cast<uint8_t*>(out->data());
			const int64_t n = static_cast<int64_t>(d.numberOfPixels());
			const int channels = d.channels;
			dispatchPixelType(d.pixelType,
			                  [&](auto v)
			                  {
				                  using T = decltype(v);
				                  const T* src = static_cast<const T*>(image.data());
#pragma omp parallel for schedule(static) if (n > (1 << 16))
				                  for (int64_t i = 0; i < n; ++i)
				                  {
					                  // Channels are interleaved, so with 3 channels pixel 2 is
					                  // read from element 6.
					                  const double stored = static_cast<double>(src[i * channels]);
					                  // Comparing the two booleans with != acts as an exclusive
					                  // or: a pixel that counts gives 1, or 0 when inverted is
					                  // set.
					                  dst[i] = counts(raw ? stored : d.storageToValue(stored)) != inverted ? 1 : 0;
				                  }
			                  });
			return out;
		}
	} // namespace

	Mask::~Mask() = default;

	ExplicitMask::ExplicitMask(std::shared_ptr<const SharedImage> image)
	    : m_image(std::move(image))
	{
		// Checked once here, since the other methods dereference m_image without a test.
		if (!m_image)
			throw std::invalid_argument("ExplicitMask needs an image");
	}

	std::unique_ptr<ExplicitMask> ExplicitMask::convert(std::unique_ptr<SharedImage> image)
	{
		if (!image)
			return nullptr;
		return std::make_unique<ExplicitMask>(std::shared_ptr<const SharedImage>(std::move(image)));
	}

	std::unique_ptr<MemImage> ExplicitMask::createMaskImage(const SharedImage& frame, bool inverted) const
	{
		// Stored values decide, whatever intensity mapping the mask image carries.
		const auto nonZero = [](double v) { return v != 0.0; };
		if (m_image->descriptorWorld().isSpatiallyCompatible(frame.descriptorWorld()))
			return binarise(*m_image->mem(), true, inverted, nonZero);
		// Nearest keeps stored values unblended; a mix of 0 and 5 would be non-zero as well and
		// would widen the mask.
		const auto sampled = ImageResamplingAlgorithm::resample(*m_image, frame.descriptorWorld(), InterpolationMode::Nearest);
		return binarise(*sampled->mem(), true, inverted, nonZero);
	}

	IntensityMask::IntensityMask(double low, double high)
	    : m_low(low)
	    , m_high(high)
	{
	}

	std::unique_ptr<MemImage> IntensityMask::createMaskImage(const SharedImage& frame, bool inverted) const
	{
		// Both limits are inclusive. NaN fails the comparisons and gives 0, or 1 when inverted,
		// and with low above high no pixel counts.
		return binarise(*frame.mem(), false, inverted, [this](double v) { return v >= m_low && v <= m_high; });
	}
} // namespace Quorvane
