/*
 * Answers questions about pixel type codes: whether a code is valid, how large and how signed its
 * elements are, how it reads in messages and how it is held in memory. The size follows the C++
 * type that dispatchPixelType picks, while the description is put together from the name table,
 * the size and the two predicates.
 */
#include "host/imaging/PixelType.h"

#include "host/core/EnumText.h"

namespace Quorvane
{
	bool isValidPixelType(int code)
	{
		// The codes have a gap: 0x1407 to 0x1409 are rejected.
		return (code >= 0x1400 && code <= 0x1406) || code == 0x140A || code == 0x140B;
	}

	size_t pixelTypeSize(PixelType t)
	{
		// The lambda receives a zero of the element type, so UShort gives 2, and HFloat,
		// dispatched as float, gives 4.
		return dispatchPixelType(t, [](auto v) { return sizeof(v); });
	}

	bool isIntegerPixelType(PixelType t)
	{
		return t != PixelType::Float && t != PixelType::Double && t != PixelType::HFloat;
	}

	bool isSignedPixelType(PixelType t)
	{
		// Floating-point types count as signed through the last test.
		return t == PixelType::Byte || t == PixelType::Short || t == PixelType::Int || !isIntegerPixelType(t);
	}

	std::string pixelTypeName(PixelType t)
	{
		static const EnumText<PixelType> table("pixel type", {{PixelType::Byte, "Byte"},
		                                                      {PixelType::UByte, "UByte"},
		                                                      {PixelType::Short, "Short"},
		                                                      {PixelType::UShort, "UShort"},
		                                                      {PixelType::Int, "Int"},
		                                                      {PixelType::UInt, "UInt"},
		                                                      {PixelType::Float, "Float"},
		                                                      {PixelType::Double, "Double"},
		                                                      {PixelType::HFloat, "HFloat"}});
		return table.toText(t, "Unknown");
	}

	std::string pixelTypeDescription(PixelType t)
	{
		// Without this return an unknown code would pass for an integer of the dispatch's default
		// size and read "unsigned 32-bit".
		if (!isValidPixelType(int(t)))
			return pixelTypeName(t);
		// HFloat's 16 bits are written out, because pixelTypeSize gives its 4 bytes in memory,
		// which would read as 32-bit.
		const std::string bits = std::to_string(t == PixelType::HFloat ? 16 : pixelTypeSize(t) * 8) + "-bit";
		const std::string kind =
		    isIntegerPixelType(t) ? std::string(isSignedPixelType(t) ? "signed " : "unsigned ") + bits : bits + " float";
		return pixelTypeName(t) + " (" + kind + ")";
	}

	PixelType storagePixelType(PixelType t)
	{
		return t == PixelType::HFloat ? PixelType::Float : t;
	}
} // namespace Quorvane
