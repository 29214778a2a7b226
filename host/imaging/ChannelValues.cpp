/*
 * Reads and writes single channels of an interleaved image as intensities. Both directions go
 * through forEachElement(), which checks the channel, resolves the pixel type once and steps over
 * the pixels; forEachValue() adds the conversion from stored value to intensity, and write()
 * applies its inverse.
 */
#include "host/imaging/ChannelValues.h"

#include "host/imaging/MemImage.h"
#include "host/imaging/PixelCast.h"

#include <algorithm>
#include <stdexcept>
#include <type_traits>

namespace Quorvane
{
	namespace
	{
		// Images of up to 65536 pixels are processed on one thread.
		constexpr int64_t kParallelPixels = 1 << 16;

		void checkChannel(const MemImage& image, int channel)
		{
			if (channel < 0 || channel >= image.descriptor().channels)
				throw std::out_of_range("ChannelValues: the image has no channel " + std::to_string(channel));
		}

		/// Calls f(i, element) for every pixel i with the channel's stored element (const for a const image),
		/// once over the pixel type, in parallel for large images.
		template <typename Image, typename F> void forEachElement(Image& image, int channel, F&& f)
		{
			// The check throws before the parallel loop begins, as an exception must not leave an
			// OpenMP region. Since f may run on several threads at once, callers touch only
			// element i of their own data.
			checkChannel(image, channel);
			const ImageDescriptor& d = image.descriptor();
			const int64_t n = static_cast<int64_t>(d.numberOfPixels());
			const int c = d.channels;
			dispatchPixelType(d.pixelType,
			                  [&](auto tag)
			                  {
				                  using T = std::conditional_t<std::is_const_v<Image>, const decltype(tag), decltype(tag)>;
				                  // Starts at the channel and advances by whole pixels: channel 1
				                  // of 3 visits elements 1, 4, 7.
				                  T* px = static_cast<T*>(image.data()) + channel;
#pragma omp parallel for schedule(static) if (n > kParallelPixels)
				                  for (int64_t i = 0; i < n; ++i)
					                  f(size_t(i), px[i * c]);
			                  });
		}

		/// Calls f(i, value) for every pixel i with the intensity of the channel.
		template <typename F> void forEachValue(const MemImage& image, int channel, F&& f)
		{
			const double shift = image.descriptor().shift, scale = image.descriptor().scale;
			forEachElement(image, channel, [&](size_t i, auto v) { f(i, static_cast<double>(v) / scale - shift); });
		}

		template <typename Out> std::vector<Out> readAs(const MemImage& image, int channel)
		{
			// Sized up front so that threads can fill separate elements without growing the
			// vector.
			std::vector<Out> out(image.descriptor().numberOfPixels());
			forEachValue(image, channel, [&](size_t i, double v) { out[i] = static_cast<Out>(v); });
			return out;
		}
	} // namespace

	std::vector<float> ChannelValues::read(const MemImage& image, int channel)
	{
		return readAs<float>(image, channel);
	}

	std::vector<double> ChannelValues::readDouble(const MemImage& image, int channel)
	{
		return readAs<double>(image, channel);
	}

	void ChannelValues::write(MemImage& image, int channel, const double* values)
	{
		const double shift = image.descriptor().shift, scale = image.descriptor().scale;
		// Inverts the read: with shift 10 and scale 2, 40 is stored from 100. `values` must hold
		// one entry per pixel.
		forEachElement(image, channel, [&](size_t i, auto& v) { v = pixelCast<std::decay_t<decltype(v)>>((values[i] + shift) * scale); });
	}

	std::vector<double> ChannelValues::normalisedMean(const MemImage& image)
	{
		std::vector<double> mean = readDouble(image, 0);
		// The channels are summed without dividing by their number, since that factor cancels in
		// the scaling to [0, 1].
		for (int c = 1; c < image.descriptor().channels; ++c)
			forEachValue(image, c, [&](size_t i, double v) { mean[i] += v; });
		const auto [lo, hi] = std::minmax_element(mean.begin(), mean.end());
		const double low = *lo, range = *hi - *lo;
		// Sums of 2, 4 and 6 become 0, 0.5 and 1; a constant image becomes 0 instead of dividing
		// by zero.
		for (double& x : mean)
			x = range > 0.0 ? (x - low) / range : 0.0;
		return mean;
	}
} // namespace Quorvane
