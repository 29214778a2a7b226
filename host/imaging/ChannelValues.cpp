#include "host/imaging/ChannelValues.h"

#include "host/imaging/MemImage.h"
#include "host/imaging/PixelCast.h"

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

		template <typename Out> std::vector<Out> readAs(const MemImage& image, int channel)
		{
			checkChannel(image, channel);
			const ImageDescriptor& d = image.descriptor();
			const int64_t n = static_cast<int64_t>(d.numberOfPixels());
			const int c = d.channels;
			const double shift = d.shift, scale = d.scale;
			std::vector<Out> out(static_cast<size_t>(n));
			dispatchPixelType(d.pixelType,
			                  [&](auto tag)
			                  {
				                  using T = decltype(tag);
				                  const T* px = static_cast<const T*>(image.data()) + channel;
#pragma omp parallel for schedule(static) if (n > kParallelPixels)
				                  for (int64_t i = 0; i < n; ++i)
					                  out[size_t(i)] = static_cast<Out>(static_cast<double>(px[i * c]) / scale - shift);
			                  });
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

	std::vector<uint8_t> ChannelValues::above(const MemImage& image, int channel, double threshold)
	{
		checkChannel(image, channel);
		const ImageDescriptor& d = image.descriptor();
		const int64_t n = static_cast<int64_t>(d.numberOfPixels());
		const int c = d.channels;
		const double shift = d.shift, scale = d.scale;
		std::vector<uint8_t> out(static_cast<size_t>(n));
		dispatchPixelType(d.pixelType,
		                  [&](auto tag)
		                  {
			                  using T = decltype(tag);
			                  const T* px = static_cast<const T*>(image.data()) + channel;
#pragma omp parallel for schedule(static) if (n > kParallelPixels)
			                  for (int64_t i = 0; i < n; ++i)
				                  out[size_t(i)] = static_cast<double>(px[i * c]) / scale - shift > threshold ? 1 : 0;
		                  });
		return out;
	}
} // namespace Quorvane
