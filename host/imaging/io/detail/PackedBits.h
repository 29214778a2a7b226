#pragma once

// Pixel data of one bit a sample (DICOM segmentations), as the format packs them. Only for Dicom.cpp.

#include <cstdint>
#include <vector>

namespace Quorvane::ImageIo
{
	/// The `count` samples of one bit each that `bytes` pack, one byte each (0 or 1). Sample i is bit i % 8 of byte
	/// i / 8, counting from the least significant bit, and the samples of one frame follow those of the one before
	/// without padding, so a frame can start inside a byte. `bytes` hold at least (count + 7) / 8 bytes.
	std::vector<uint8_t> unpackBits(const uint8_t* bytes, uint64_t count);
} // namespace Quorvane::ImageIo
