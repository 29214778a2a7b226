/*
 * Expands packed bits in two passes: whole source bytes first, then the leftover bits.
 */
#include "host/imaging/io/detail/PackedBits.h"

namespace Quorvane::ImageIo
{
	std::vector<uint8_t> unpackBits(const uint8_t* bytes, uint64_t count)
	{
		std::vector<uint8_t> samples(count);
		const uint64_t whole = count / 8;
		for (uint64_t b = 0; b < whole; ++b)
			for (int bit = 0; bit < 8; ++bit)
				samples[b * 8 + uint64_t(bit)] = uint8_t(bytes[b] >> bit & 1u);
		// For 10 samples, 8 and 9 come from bits 0 and 1 of bytes[1].
		for (uint64_t i = whole * 8; i < count; ++i)
			samples[i] = uint8_t(bytes[i / 8] >> (i % 8) & 1u);
		return samples;
	}
} // namespace Quorvane::ImageIo
