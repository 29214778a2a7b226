#include "host/imaging/algorithms/ImageProcessing.h"

#include <fmt/core.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <vector>

namespace Quorvane
{
	namespace
	{
		// A copy is bound by memory bandwidth and page faults: threads pay off only for large images, and
		// callers that cut many patches are better served by whole patches on one thread each.
		constexpr uint64_t kParallelBytes = uint64_t(1) << 24;
		/// The same for a caller that makes one output at a time: threads pay off from a few hundred kilobytes.
		constexpr uint64_t kParallelBytesForOne = uint64_t(1) << 18;

		/// Source index of every output index along one axis; -1 where the margin keeps the output's value.
		std::vector<int> axisMap(int outSize, int inSize, int before, PaddingMode mode)
		{
			std::vector<int> map(static_cast<size_t>(outSize));
			const int period = inSize - 1;
			for (int i = 0; i < outSize; ++i)
			{
				const int u = i - before;
				if (u >= 0 && u < inSize)
				{
					map[i] = u;
					continue;
				}
				switch (mode)
				{
				case PaddingMode::Clamp:
					map[i] = std::clamp(u, 0, inSize - 1);
					break;
				case PaddingMode::Mirror:
				{
					// Reflection about the edge pixel; the pattern repeats every 2·(size − 1).
					if (period == 0)
					{
						map[i] = 0;
						break;
					}
					const int d = std::abs(u);
					const int q = d / period, t = d % period;
					map[i] = (q % 2 == 0) ? t : period - t;
					break;
				}
				default:
					map[i] = -1;
				}
			}
			return map;
		}

		template <typename T> T fillStored(double value)
		{
			if constexpr (std::is_integral_v<T>)
			{
				if (std::isnan(value))
					return T(0);
				if (value <= double(std::numeric_limits<T>::lowest()))
					return std::numeric_limits<T>::lowest();
				if (value >= double(std::numeric_limits<T>::max()))
					return std::numeric_limits<T>::max();
				return static_cast<T>(value); // truncation toward zero
			}
			else
				return static_cast<T>(value);
		}

		template <typename T> void fillTyped(MemImage& image, double value)
		{
			const T v = fillStored<T>(value);
			T* p = static_cast<T*>(image.data());
			const int64_t n = static_cast<int64_t>(image.numberOfElements());
#pragma omp parallel for schedule(static) if (uint64_t(n) * sizeof(T) >= kParallelBytes)
			for (int64_t i = 0; i < n; ++i)
				p[i] = v;
		}
	} // namespace

	bool ImageProcessing::computePadded(const MemImage& input, MemImage& output, PaddingMode mode, const Eigen::Vector3i& before,
	                                    const Eigen::Vector3i& after, bool allThreads)
	{
		const ImageDescriptor& in = input.descriptor();
		const ImageDescriptor& out = output.descriptor();
		const Eigen::Vector3i n = in.dimensions();
		const Eigen::Vector3i expected = n + before + after;
		if (out.dimensions() != expected || storagePixelType(out.pixelType) != storagePixelType(in.pixelType) ||
		    out.channels != in.channels)
			return false;
		for (int a = 0; a < 3; ++a)
			if (n[a] - std::max(-before[a], 0) - std::max(-after[a], 0) < 1)
				return false;

		const std::vector<int> mx = axisMap(out.width, in.width, before[0], mode);
		const std::vector<int> my = axisMap(out.height, in.height, before[1], mode);
		const std::vector<int> mz = axisMap(out.slices, in.slices, before[2], mode);

		// The columns that copy one contiguous run of the input row.
		const int x0 = std::max(before[0], 0);
		const int x1 = std::min(out.width, before[0] + in.width);
		const size_t pixelBytes = in.typeSize() * size_t(in.channels);
		const auto* src = static_cast<const char*>(input.data());
		auto* dst = static_cast<char*>(output.data());
		const int64_t rows = int64_t(out.height) * out.slices;
		const uint64_t rowBytes = uint64_t(out.width) * pixelBytes;

#pragma omp parallel for schedule(static) if (uint64_t(rows) * rowBytes >= (allThreads ? kParallelBytesForOne : kParallelBytes))
		for (int64_t r = 0; r < rows; ++r)
		{
			const int y = int(r % out.height), z = int(r / out.height);
			const int sy = my[y], sz = mz[z];
			if (sy < 0 || sz < 0)
				continue;
			const char* srcRow = src + in.index(0, sy, sz) * in.typeSize();
			char* dstRow = dst + uint64_t(r) * rowBytes;
			if (x1 > x0)
				std::memcpy(dstRow + size_t(x0) * pixelBytes, srcRow + size_t(x0 - before[0]) * pixelBytes, size_t(x1 - x0) * pixelBytes);
			for (int x = 0; x < out.width; ++x)
			{
				if (x == x0 && x1 > x0)
				{
					x = x1 - 1;
					continue;
				}
				if (mx[x] >= 0)
					std::memcpy(dstRow + size_t(x) * pixelBytes, srcRow + size_t(mx[x]) * pixelBytes, pixelBytes);
			}
		}
		return true;
	}

	void ImageProcessing::fill(MemImage& image, double value)
	{
		dispatchPixelType(image.descriptor().pixelType, [&](auto t) { fillTyped<decltype(t)>(image, value); });
	}

	double ImageProcessing::fillValue(PixelType type, double value)
	{
		return dispatchPixelType(type, [&](auto t) { return double(fillStored<decltype(t)>(value)); });
	}
} // namespace Quorvane
