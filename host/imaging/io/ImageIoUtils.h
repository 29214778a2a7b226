#pragma once

#include "host/imaging/ImageDescriptor.h"

#include <cstdint>
#include <optional>

namespace Quorvane
{
	namespace ImageIo
	{
		/// Bytes of the pixel buffer of a descriptor read from a file, or nothing when the descriptor is invalid
		/// or its size product overflows 64 bits. Readers compare this with what the file holds before allocating.
		inline std::optional<uint64_t> checkedByteSize(const ImageDescriptor& d)
		{
			if (!d.isValid())
				return std::nullopt;
			uint64_t n = d.typeSize();
			for (int f : {d.width, d.height, d.slices, d.channels})
			{
				if (n > UINT64_MAX / uint64_t(f))
					return std::nullopt;
				n *= uint64_t(f);
			}
			return n;
		}
	} // namespace ImageIo
} // namespace Quorvane
