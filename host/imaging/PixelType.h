#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>

namespace Quorvane
{
	/// Pixel types, named by their OpenGL type codes.
	enum class PixelType : int
	{
		Byte = 0x1400,   ///< signed 8-bit
		UByte = 0x1401,  ///< unsigned 8-bit
		Short = 0x1402,  ///< signed 16-bit
		UShort = 0x1403, ///< unsigned 16-bit
		Int = 0x1404,    ///< signed 32-bit
		UInt = 0x1405,   ///< unsigned 32-bit
		Float = 0x1406,
		Double = 0x140A,
		HFloat = 0x140B ///< half float; held as float in memory
	};

	/// True for the nine codes above.
	bool isValidPixelType(int code);
	/// Bytes per element in memory (half float counts as float).
	size_t pixelTypeSize(PixelType t);
	bool isIntegerPixelType(PixelType t);
	bool isSignedPixelType(PixelType t);
	/// "Byte", "UByte", … "Double", "HFloat".
	std::string pixelTypeName(PixelType t);
	/// The name with what the type holds, for messages: "Short (signed 16-bit)", "HFloat (16-bit float)".
	std::string pixelTypeDescription(PixelType t);
	/// The type in which pixels of this type are stored in memory (HFloat → Float).
	PixelType storagePixelType(PixelType t);

	template <typename T> struct PixelTypeOf;
	template <> struct PixelTypeOf<int8_t>
	{
		static constexpr PixelType value = PixelType::Byte;
	};
	template <> struct PixelTypeOf<uint8_t>
	{
		static constexpr PixelType value = PixelType::UByte;
	};
	template <> struct PixelTypeOf<int16_t>
	{
		static constexpr PixelType value = PixelType::Short;
	};
	template <> struct PixelTypeOf<uint16_t>
	{
		static constexpr PixelType value = PixelType::UShort;
	};
	template <> struct PixelTypeOf<int32_t>
	{
		static constexpr PixelType value = PixelType::Int;
	};
	template <> struct PixelTypeOf<uint32_t>
	{
		static constexpr PixelType value = PixelType::UInt;
	};
	template <> struct PixelTypeOf<float>
	{
		static constexpr PixelType value = PixelType::Float;
	};
	template <> struct PixelTypeOf<double>
	{
		static constexpr PixelType value = PixelType::Double;
	};

	namespace Utils
	{
		template <typename T> constexpr PixelType pixelTypeId()
		{
			return PixelTypeOf<T>::value;
		}
		/// The pixel type code of images of element type T (the same code).
		template <typename T> constexpr PixelType imageTypeId()
		{
			return PixelTypeOf<T>::value;
		}

		namespace detail
		{
			/// Carries an element type to the function of typeSwitch.
			template <typename T> struct TypeWrapper
			{
				using type = T;
			};
		} // namespace detail
	}     // namespace Utils

	/// Calls f(T{}) with the C++ type of a pixel type; the one place where code dispatches over pixel types.
	template <typename F> decltype(auto) dispatchPixelType(PixelType t, F&& f)
	{
		switch (t)
		{
		case PixelType::Byte:
			return f(int8_t{});
		case PixelType::UByte:
			return f(uint8_t{});
		case PixelType::Short:
			return f(int16_t{});
		case PixelType::UShort:
			return f(uint16_t{});
		case PixelType::Int:
			return f(int32_t{});
		case PixelType::UInt:
			return f(uint32_t{});
		case PixelType::Double:
			return f(double{});
		case PixelType::Float:
		case PixelType::HFloat:
		default:
			return f(float{});
		}
	}

	namespace Utils
	{
		/// Calls f(detail::TypeWrapper<T>{}) for the element type of a pixel type code (half float as float);
		/// for any other code nothing is called.
		template <typename F> void typeSwitch(int code, F&& f)
		{
			if (!isValidPixelType(code))
				return;
			dispatchPixelType(static_cast<PixelType>(code), [&](auto v) { f(detail::TypeWrapper<decltype(v)>{}); });
		}
		template <typename F> void typeSwitch(PixelType type, F&& f)
		{
			typeSwitch(static_cast<int>(type), std::forward<F>(f));
		}
	} // namespace Utils
} // namespace Quorvane
