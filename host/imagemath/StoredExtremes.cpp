#include "host/imagemath/StoredExtremes.h"

#include "host/imaging/MemImage.h"
#include "host/imaging/PixelType.h"

#include <fmt/format.h>

#include <cstdint>
#include <limits>
#include <stdexcept>

namespace Quorvane::ImageMath
{
	namespace
	{
		template <typename T> std::optional<std::pair<double, double>> extremes(const T* values, int64_t elements)
		{
			if (elements <= 0)
				return std::nullopt;
			T lo = std::numeric_limits<T>::max(), hi = std::numeric_limits<T>::lowest();
			// Small integers compare lane by lane: the loop runs at memory speed, split among the threads when large.
#pragma omp parallel for simd schedule(static) reduction(min : lo) reduction(max : hi) if (elements >= (int64_t(1) << 20))
			for (int64_t i = 0; i < elements; ++i)
			{
				lo = values[i] < lo ? values[i] : lo;
				hi = values[i] > hi ? values[i] : hi;
			}
			return std::make_pair(double(lo), double(hi));
		}
	} // namespace

	std::optional<std::pair<double, double>> storedExtremes(const MemImage& image)
	{
		const int64_t elements = int64_t(image.descriptor().numberOfElements());
		switch (storagePixelType(image.descriptor().pixelType))
		{
		case PixelType::Byte:
			return extremes(static_cast<const int8_t*>(image.data()), elements);
		case PixelType::UByte:
			return extremes(static_cast<const uint8_t*>(image.data()), elements);
		case PixelType::Short:
			return extremes(static_cast<const int16_t*>(image.data()), elements);
		case PixelType::UShort:
			return extremes(static_cast<const uint16_t*>(image.data()), elements);
		default:
			throw std::invalid_argument(fmt::format("ImageMath: stored extremes are found in 8- and 16-bit integer images, not {}",
			                                        pixelTypeName(image.descriptor().pixelType)));
		}
	}
} // namespace Quorvane::ImageMath
