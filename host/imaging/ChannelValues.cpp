#include "host/imaging/ChannelValues.h"

#include "host/imaging/MemImage.h"
#include "host/imaging/PixelCast.h"

#include <algorithm>
#include <stdexcept>

namespace Quorvane
{
	namespace
	{
		constexpr int64_t kParallelPixels = 1 << 16;

		void checkChannel(const MemImage& image, int channel)
		{
			if (channel < 0 || channel >= image.descriptor().channels)
				throw std::out_of_range("ChannelValues: the image has no channel " + std::to_string(channel));
		}

		/// Calls f(i, value) for every pixel i with the intensity of the channel, in parallel for large images.
		template <typename F> void forEachValue(const MemImage& image, int channel, F&& f)
		{
			checkChannel(image, channel);
			const ImageDescriptor& d = image.descriptor();
			const int64_t n = static_cast<int64_t>(d.numberOfPixels());
			const int c = d.channels;
			const double shift = d.shift, scale = d.scale;
			dispatchPixelType(d.pixelType,
			                  [&](auto tag)
			                  {
				                  using T = decltype(tag);
				                  const T* px = static_cast<const T*>(image.data()) + channel;
#pragma omp parallel for schedule(static) if (n > kParallelPixels)
				                  for (int64_t i = 0; i < n; ++i)
					                  f(size_t(i), static_cast<double>(px[i * c]) / scale - shift);
			                  });
		}

		template <typename Out> std::vector<Out> readAs(const MemImage& image, int channel)
		{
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
		checkChannel(image, channel);
		const ImageDescriptor& d = image.descriptor();
		const int64_t n = static_cast<int64_t>(d.numberOfPixels());
		const int c = d.channels;
		const double shift = d.shift, scale = d.scale;
		dispatchPixelType(d.pixelType,
		                  [&](auto tag)
		                  {
			                  using T = decltype(tag);
			                  T* px = static_cast<T*>(image.data()) + channel;
#pragma omp parallel for schedule(static) if (n > kParallelPixels)
			                  for (int64_t i = 0; i < n; ++i)
				                  px[i * c] = pixelCast<T>((values[i] + shift) * scale);
		                  });
	}

	std::vector<double> ChannelValues::normalisedMean(const MemImage& image)
	{
		std::vector<double> mean = readDouble(image, 0);
		for (int c = 1; c < image.descriptor().channels; ++c)
			forEachValue(image, c, [&](size_t i, double v) { mean[i] += v; });
		const auto [lo, hi] = std::minmax_element(mean.begin(), mean.end());
		const double low = *lo, range = *hi - *lo;
		for (double& x : mean)
			x = range > 0.0 ? (x - low) / range : 0.0;
		return mean;
	}
} // namespace Quorvane
