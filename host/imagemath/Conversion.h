#pragma once

#include "host/imaging/PixelCast.h"
#include "host/imaging/PixelType.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <type_traits>

namespace Quorvane
{
	namespace ImageMath
	{
		/// The one place where stored pixels become expression values and back.
		///
		/// Reading: value = stored / scale - shift (stored as is when raw), in double.
		/// Storing: u = (value + shift) * scale (value as is when raw); integers round half away from zero
		/// and saturate to their range, NaN stores 0; float rounds to nearest; -0.0 stores +0.0.
		namespace Conversion
		{
			template <typename T> inline double load(T stored, double shift, double scale, bool raw)
			{
				const double s = static_cast<double>(stored);
				return raw ? s : s / scale - shift;
			}

			using Quorvane::roundHalfAway;

			/// Converts an already mapped value to the storage type T (the host's single pixel rule).
			template <typename T> inline T toStorage(double u)
			{
				return pixelCast<T>(u);
			}

			template <typename T> inline T store(double value, double shift, double scale, bool raw)
			{
				return toStorage<T>(raw ? value : (value + shift) * scale);
			}

			/// Value conversion of a cast node: floats round, integers truncate toward zero and saturate
			/// (NaN gives 0), bool is 1 for anything but zero (NaN included).
			template <typename T> inline double castValue(double v)
			{
				if constexpr (std::is_same_v<T, bool>)
					return v != 0.0 ? 1.0 : 0.0;
				else if constexpr (std::is_floating_point_v<T>)
					return static_cast<double>(static_cast<T>(v));
				else
				{
					constexpr double lo = static_cast<double>(std::numeric_limits<T>::lowest());
					constexpr double hi = static_cast<double>(std::numeric_limits<T>::max());
					v = (v == v) ? v : 0.0;
					v = v < lo ? lo : (v > hi ? hi : v);
					return static_cast<double>(static_cast<T>(static_cast<int64_t>(v)));
				}
			}

			/// Converts `count` stored elements of pixel type `type` starting at `src` to values.
			void loadRange(PixelType type, const void* src, size_t count, double* out, double shift, double scale, bool raw);
			/// Stores `count` values as pixel type `type` at `dst`.
			void storeRange(PixelType type, const double* in, size_t count, void* dst, double shift, double scale, bool raw);
			/// Copies `count` elements of pixel type `type` as a load without mapping followed by a raw store
			/// would: integers exactly, floating-point values with -0.0 made +0.0.
			void copyRange(PixelType type, const void* src, size_t count, void* dst);
			/// Reads element `index` of a buffer of pixel type `type` as a value.
			double loadOne(PixelType type, const void* src, size_t index, double shift, double scale, bool raw);
			/// Writes element `index` of a buffer of pixel type `type`.
			void storeOne(PixelType type, double value, void* dst, size_t index, double shift, double scale, bool raw);
		} // namespace Conversion
	}     // namespace ImageMath
} // namespace Quorvane
