#include "host/imagemath/StoredExtremes.h"

#include "host/core/CpuDispatch.h"

#include "host/imaging/MemImage.h"
#include "host/imaging/PixelType.h"

#include <fmt/core.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <stdexcept>

namespace Quorvane::ImageMath
{
	namespace
	{
		/// lo and hi lowered and raised to the extremes of values [0, n): small integers compare lane by lane, in
		/// registers, with the instructions of AVX2 where the processor has them.
		template <typename T> QV_TARGET_CLONES void extremesOfRange(const T* values, int64_t n, T& lo, T& hi)
		{
			T l = lo, h = hi;
#pragma omp simd reduction(min : l) reduction(max : h)
			for (int64_t i = 0; i < n; ++i)
			{
				l = values[i] < l ? values[i] : l;
				h = values[i] > h ? values[i] : h;
			}
			lo = l;
			hi = h;
		}

		template <typename T> std::optional<std::pair<double, double>> extremes(const T* values, int64_t elements)
		{
			if (elements <= 0)
				return std::nullopt;
			// The loop runs at memory speed, split among the threads in blocks when large; extremes are exact, so
			// the split does not show.
			constexpr int64_t kBlock = int64_t(1) << 16;
			const int64_t blocks = (elements + kBlock - 1) / kBlock;
			T lo = std::numeric_limits<T>::max(), hi = std::numeric_limits<T>::lowest();
#pragma omp parallel for schedule(static) reduction(min : lo) reduction(max : hi) if (elements >= (int64_t(1) << 20))
			for (int64_t b = 0; b < blocks; ++b)
				extremesOfRange(values + b * kBlock, std::min(kBlock, elements - b * kBlock), lo, hi);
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
