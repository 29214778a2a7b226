/*
 * Converts between typed pixel memory and doubles, for whole ranges or single elements. Ranges are
 * forwarded to PixelRows, while single elements select their C++ type at run time through
 * dispatchPixelType. In both cases the memory is untyped, so the caller's PixelType must match
 * what it really holds.
 */
#include "host/imagemath/Conversion.h"

#include "host/imaging/PixelRows.h"

#include <cstring>
#include <limits>
#include <type_traits>

namespace Quorvane
{
	namespace ImageMath
	{
		namespace Conversion
		{
			// One pixel type serves both sides, so no shift, scale or raw flag is needed.
			void copyRange(PixelType type, const void* src, size_t count, void* dst)
			{
				PixelRows::copy(type, src, count, dst);
			}

			void loadRange(PixelType type, const void* src, size_t count, double* out, double shift, double scale, bool raw)
			{
				PixelRows::load(type, src, count, out, shift, scale, raw);
			}

			void storeRange(PixelType type, const double* in, size_t count, void* dst, double shift, double scale, bool raw)
			{
				PixelRows::store(type, in, count, dst, shift, scale, raw);
			}

			double loadOne(PixelType type, const void* src, size_t index, double shift, double scale, bool raw)
			{
				return dispatchPixelType(type,
				                         [&](auto tag)
				                         {
					                         using T = decltype(tag);
					                         // The index counts elements, not bytes: with a 2-byte
					                         // T, index 3 reads at byte 6.
					                         return load<T>(static_cast<const T*>(src)[index], shift, scale, raw);
				                         });
			}

			void storeOne(PixelType type, double value, void* dst, size_t index, double shift, double scale, bool raw)
			{
				dispatchPixelType(type,
				                  [&](auto tag)
				                  {
					                  using T = decltype(tag);
					                  static_cast<T*>(dst)[index] = store<T>(value, shift, scale, raw);
				                  });
			}
		} // namespace Conversion
	}     // namespace ImageMath
} // namespace Quorvane
