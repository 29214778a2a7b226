/*
 * Converts images to float and inverts them, working on intensities, stored / scale - shift,
 * rather than on the stored numbers. Both entry points dispatch on the pixel type to get a typed
 * loop and share one helper for the intensity range. createFloat fills a new image, while
 * computeInverted overwrites the pixels it reads.
 */
#include "host/imaging/PixelCast.h"
#include "host/imaging/algorithms/ImageProcessing.h"

#include <algorithm>
#include <limits>

namespace Quorvane
{
	namespace
	{
		/// The smallest and largest intensity of the image; (0, 0) for an image without values.
		template <typename T> std::pair<double, double> intensityRange(const MemImage& image)
		{
			const ImageDescriptor& d = image.descriptor();
			const T* px = static_cast<const T*>(image.data());
			const int64_t n = int64_t(image.numberOfElements());
			// px[0] seeds the search below, so an image without elements has to leave first.
			if (n == 0)
				return {0.0, 0.0};
			T lo = px[0], hi = px[0];
			for (int64_t i = 1; i < n; ++i)
			{
				lo = std::min(lo, px[i]);
				hi = std::max(hi, px[i]);
			}
			// The mapping is increasing for a positive scale and decreasing for a negative one.
			const double a = double(lo) / d.scale - d.shift, b = double(hi) / d.scale - d.shift;
			return {std::min(a, b), std::max(a, b)};
		}
	} // namespace

	std::unique_ptr<MemImage> ImageProcessing::createFloat(const MemImage& input, FloatNormalization normalization)
	{
		const ImageDescriptor& in = input.descriptor();
		ImageDescriptor d = in;
		d.pixelType = PixelType::Float;
		// The loop writes finished intensities, so the copied mapping must become the identity or
		// it would be applied a second time.
		d.shift = 0.0;
		d.scale = 1.0;
		auto output = MemImage::create(d, MemImage::Fill::Uninitialized);
		dispatchPixelType(in.pixelType,
		                  [&](auto tag)
		                  {
			                  using T = decltype(tag);
			                  double offset = in.shift, factor = 1.0;
			                  if (normalization == FloatNormalization::MinMax)
			                  {
				                  const auto [lo, hi] = intensityRange<T>(input);
				                  // A constant image has no range to divide by; factor 0 turns it
				                  // into zeros.
				                  factor = hi > lo ? 1.0 / (hi - lo) : 0.0;
				                  // Removes shift and minimum in one subtraction. Stored 0 to 200
				                  // with scale 2 and shift 10 means -10 to 90, so offset is 0,
				                  // factor 0.01, and stored 100 gives 0.5.
				                  offset = in.shift + lo;
			                  }
			                  const T* from = static_cast<const T*>(input.data());
			                  float* to = static_cast<float*>(output->data());
			                  const int64_t n = int64_t(input.numberOfElements());
			                  const double scale = in.scale;
#pragma omp parallel for schedule(static) if (n > (int64_t(1) << 20))
			                  for (int64_t i = 0; i < n; ++i)
				                  to[i] = static_cast<float>((double(from[i]) / scale - offset) * factor);
		                  });
		return output;
	}

	void ImageProcessing::computeInverted(MemImage& image)
	{
		const ImageDescriptor& d = image.descriptor();
		dispatchPixelType(d.pixelType,
		                  [&](auto tag)
		                  {
			                  using T = decltype(tag);
			                  const auto [lo, hi] = intensityRange<T>(image);
			                  T* px = static_cast<T*>(image.data());
			                  const int64_t n = int64_t(image.numberOfElements());
			                  // Taken before the loop changes any pixel. For the range -10 to 90
			                  // sum is 80, so 90 becomes -10 and the result stays within the old
			                  // range.
			                  const double sum = lo + hi;
#pragma omp parallel for schedule(static) if (n > (int64_t(1) << 20))
			                  for (int64_t i = 0; i < n; ++i)
				                  px[i] = pixelCast<T>((sum - (double(px[i]) / d.scale - d.shift) + d.shift) * d.scale);
		                  });
	}
} // namespace Quorvane
