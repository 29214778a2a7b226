/*
 * Converts runs of pixels between their stored type and double, and copies runs within one type.
 * The public functions switch on the storage type and cast the untyped pointers, then call a loop
 * made by macro for that one element type. Loading computes stored / scale - shift and storing
 * computes (value + shift) * scale, so the two undo each other up to rounding and saturation; raw
 * leaves the mapping out of both.
 */
#include "host/imaging/PixelRows.h"

#include "host/core/CpuDispatch.h"
#include "host/imaging/PixelCast.h"

#include <cstring>
#include <limits>
#include <type_traits>

namespace Quorvane::PixelRows
{
	namespace
	{
		// The conversion loops are compiled for AVX2 as well and picked at load time; the arithmetic is
		// the same IEEE operations either way (no contraction into fused multiply-adds).
		template <typename T>
		__attribute__((always_inline)) inline void loadTyped(const T* src, size_t count, double* out, double shift, double scale, bool raw)
		{
			// The identity mapping skips the division; stored / 1 - 0 equals stored exactly.
			if (raw || (shift == 0.0 && scale == 1.0))
			{
#pragma omp simd
				for (size_t i = 0; i < count; ++i)
					out[i] = static_cast<double>(src[i]);
			}
			else
			{
#pragma omp simd
				// With scale 2 and shift 5, a stored 110 loads as 110 / 2 - 5 = 50, and storeTyped
				// turns it back: (50 + 5) * 2 = 110.
				for (size_t i = 0; i < count; ++i)
					out[i] = static_cast<double>(src[i]) / scale - shift;
			}
		}

		/// pixelCast of unsigned 8- and 16-bit types in operations that vector units have: a NaN or a value
		/// not above 0 fails the first comparison and becomes 0 (one maximum), the top is one minimum, and
		/// what remains is at least +0.0, where rounding half away from zero adds just below one half.
		template <typename T> __attribute__((always_inline)) inline T toSmallUnsigned(double u)
		{
			constexpr double hi = double(std::numeric_limits<T>::max());
			u = u > 0.0 ? u : 0.0;
			u = u < hi ? u : hi;
			// The clamps above must come first, since converting a NaN or an out-of-range double
			// to an integer is undefined. 2.5 plus the constant rounds to 3.0 and gives 3, while
			// 0.49999999999999994 sums to just below 1 and gives 0.
			return T(int32_t(u + 0.49999999999999994));
		}

		// Inverse of loadTyped. Integer results out of range saturate: for uint8_t, 200 with shift
		// 10 and scale 2 comes to 420 and is stored as 255.
		template <typename T>
		__attribute__((always_inline)) inline void storeTyped(const double* in, size_t count, T* dst, double shift, double scale, bool raw)
		{
			if constexpr (std::is_unsigned_v<T> && sizeof(T) < 4)
			{
				// Neutral values let one loop serve both cases: (in + 0) * 1 leaves the number as
				// it is, and a lost sign of zero does not matter to an unsigned pixel.
				if (raw)
					shift = 0.0, scale = 1.0;
#pragma omp simd
				for (size_t i = 0; i < count; ++i)
					dst[i] = toSmallUnsigned<T>((in[i] + shift) * scale);
				return;
			}
			// Signed, 32-bit and floating-point types go through pixelCast, which also rounds
			// negative values away from zero: -2.5 becomes -3 in an int8_t.
			if (raw)
			{
#pragma omp simd
				for (size_t i = 0; i < count; ++i)
					dst[i] = pixelCast<T>(in[i]);
			}
			else
			{
#pragma omp simd
				for (size_t i = 0; i < count; ++i)
					dst[i] = pixelCast<T>((in[i] + shift) * scale);
			}
		}

// Gives each element type a plain, named pair of functions to carry the target attribute. The
// templates have to be inlined into them, so that their loops are compiled for the instruction set
// of each clone.
#define QV_CONVERSION_LOOPS(T, NAME)                                                                                                       \
	QV_TARGET_CLONES void load##NAME(const T* src, size_t count, double* out, double shift, double scale, bool raw)                        \
	{                                                                                                                                      \
		loadTyped(src, count, out, shift, scale, raw);                                                                                     \
	}                                                                                                                                      \
	QV_TARGET_CLONES void store##NAME(const double* in, size_t count, T* dst, double shift, double scale, bool raw)                        \
	{                                                                                                                                      \
		storeTyped(in, count, dst, shift, scale, raw);                                                                                     \
	}
		QV_CONVERSION_LOOPS(int8_t, Int8)
		QV_CONVERSION_LOOPS(uint8_t, UInt8)
		QV_CONVERSION_LOOPS(int16_t, Int16)
		QV_CONVERSION_LOOPS(uint16_t, UInt16)
		QV_CONVERSION_LOOPS(int32_t, Int32)
		QV_CONVERSION_LOOPS(uint32_t, UInt32)
		QV_CONVERSION_LOOPS(float, Float)
		QV_CONVERSION_LOOPS(double, Double)
#undef QV_CONVERSION_LOOPS

		// Adding +0.0 is the store rule of floating-point pixels: -0.0 becomes +0.0, all else stays.
#define QV_COPY_LOOP(T, NAME)                                                                                                              \
	QV_TARGET_CLONES void copy##NAME(const T* src, size_t count, T* dst)                                                                   \
	{                                                                                                                                      \
		_Pragma("omp simd") for (size_t i = 0; i < count; ++i) dst[i] = src[i] + T(0);                                                     \
	}
		QV_COPY_LOOP(float, Float)
		QV_COPY_LOOP(double, Double)
#undef QV_COPY_LOOP
	} // namespace

	// Gives the same pixels as a raw load followed by a raw store of the same type, without the
	// detour through double. Source and destination must not overlap, as the integer path is a
	// memcpy.
	void copy(PixelType type, const void* src, size_t count, void* dst)
	{
		switch (storagePixelType(type))
		{
		case PixelType::Float:
			return copyFloat(static_cast<const float*>(src), count, static_cast<float*>(dst));
		case PixelType::Double:
			return copyDouble(static_cast<const double*>(src), count, static_cast<double*>(dst));
		default:
			// Every integer converts to double and back exactly.
			std::memcpy(dst, src, count * pixelTypeSize(type));
		}
	}

	// Reads count elements of the given type and writes as many doubles, so out needs room for
	// count * 8 bytes. With raw set, shift and scale are ignored.
	void load(PixelType type, const void* src, size_t count, double* out, double shift, double scale, bool raw)
	{
		switch (storagePixelType(type))
		{
		case PixelType::Byte:
			return loadInt8(static_cast<const int8_t*>(src), count, out, shift, scale, raw);
		case PixelType::UByte:
			return loadUInt8(static_cast<const uint8_t*>(src), count, out, shift, scale, raw);
		case PixelType::Short:
			return loadInt16(static_cast<const int16_t*>(src), count, out, shift, scale, raw);
		case PixelType::UShort:
			return loadUInt16(static_cast<const uint16_t*>(src), count, out, shift, scale, raw);
		case PixelType::Int:
			return loadInt32(static_cast<const int32_t*>(src), count, out, shift, scale, raw);
		case PixelType::UInt:
			return loadUInt32(static_cast<const uint32_t*>(src), count, out, shift, scale, raw);
		case PixelType::Double:
			return loadDouble(static_cast<const double*>(src), count, out, shift, scale, raw);
		// Takes Float and also whatever has no case above, so a new storage type without its own
		// case would be read as 4-byte floats.
		default:
			return loadFloat(static_cast<const float*>(src), count, out, shift, scale, raw);
		}
	}

	// The cases must pair each type with the same element type as in load, or pixels written here
	// would be read back as something else.
	void store(PixelType type, const double* in, size_t count, void* dst, double shift, double scale, bool raw)
	{
		switch (storagePixelType(type))
		{
		case PixelType::Byte:
			return storeInt8(in, count, static_cast<int8_t*>(dst), shift, scale, raw);
		case PixelType::UByte:
			return storeUInt8(in, count, static_cast<uint8_t*>(dst), shift, scale, raw);
		case PixelType::Short:
			return storeInt16(in, count, static_cast<int16_t*>(dst), shift, scale, raw);
		case PixelType::UShort:
			return storeUInt16(in, count, static_cast<uint16_t*>(dst), shift, scale, raw);
		case PixelType::Int:
			return storeInt32(in, count, static_cast<int32_t*>(dst), shift, scale, raw);
		case PixelType::UInt:
			return storeUInt32(in, count, static_cast<uint32_t*>(dst), shift, scale, raw);
		case PixelType::Double:
			return storeDouble(in, count, static_cast<double*>(dst), shift, scale, raw);
		// Float lands here as in load; values are narrowed to the nearest float, and NaN stays NaN
		// instead of becoming 0 as it does for integers.
		default:
			return storeFloat(in, count, static_cast<float*>(dst), shift, scale, raw);
		}
	}
} // namespace Quorvane::PixelRows
