#pragma once

#include "host/imaging/MemImage.h"
#include "host/imaging/SharedImage.h"

#include <Eigen/Core>

#include <memory>
#include <optional>

namespace Quorvane::ML::detail
{
	/// The stored values of a float or double blob image, read in their own precision (no shift or scale).
	struct BlobValues
	{
		const void* data = nullptr;
		bool isDouble = false;
		int width = 0, height = 0, slices = 0, channels = 0;

		/// Nothing for pixel types other than float and double.
		static std::optional<BlobValues> of(const MemImage& image)
		{
			const ImageDescriptor& d = image.descriptor();
			const PixelType t = storagePixelType(d.pixelType);
			if (t != PixelType::Float && t != PixelType::Double)
				return std::nullopt;
			return BlobValues{image.data(), t == PixelType::Double, d.width, d.height, d.slices, d.channels};
		}

		size_t index(int x, int y, int z, int c) const
		{
			return ((size_t(z) * size_t(height) + size_t(y)) * size_t(width) + size_t(x)) * size_t(channels) + size_t(c);
		}
		double at(int x, int y, int z, int c = 0) const
		{
			const size_t i = index(x, y, z, c);
			return isDouble ? static_cast<const double*>(data)[i] : static_cast<const float*>(data)[i];
		}
	};

	/// A shared pointer to the caller's frame that does not own it (the frame must outlive it), for wrapping the
	/// frame in a set that host algorithms only read.
	inline std::shared_ptr<SharedImage> borrowFrame(const SharedImage& frame)
	{
		return std::shared_ptr<SharedImage>(const_cast<SharedImage*>(&frame), [](SharedImage*) {});
	}

	/// The vertex of the parabola through a maximum and its two neighbours along each axis (a neighbour beyond
	/// the border is the maximum itself), as a pixel position; the index unchanged when it lies outside.
	Eigen::Vector3d refineMaxPosition(const BlobValues& values, const Eigen::Vector3i& index, int channel);
} // namespace Quorvane::ML::detail
