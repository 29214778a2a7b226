#pragma once

#include "host/imaging/PixelType.h"

#include <cstddef>

namespace Quorvane
{
	/// Rows of stored pixels turned into values and back, in typed loops over whole rows (vectorised, and compiled for
	/// AVX2 as well): the one implementation of the host's load and store rule, which the image-math layer's
	/// conversions and the file writers share.
	///
	/// Loading: value = stored / scale - shift (stored as is when raw), in double. Storing: u = (value + shift) * scale
	/// (value as is when raw); integers round half away from zero and saturate to their range, NaN stores 0; float
	/// rounds to nearest; -0.0 stores +0.0 (pixelCast).
	namespace PixelRows
	{
		/// Converts `count` stored elements of pixel type `type` starting at `src` to values.
		void load(PixelType type, const void* src, size_t count, double* out, double shift, double scale, bool raw);
		/// Stores `count` values as pixel type `type` at `dst`.
		void store(PixelType type, const double* in, size_t count, void* dst, double shift, double scale, bool raw);
		/// Copies `count` elements of pixel type `type` as a load without mapping followed by a raw store would:
		/// integers exactly, floating-point values with -0.0 made +0.0.
		void copy(PixelType type, const void* src, size_t count, void* dst);
	} // namespace PixelRows
} // namespace Quorvane
