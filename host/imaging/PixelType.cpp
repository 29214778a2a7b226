#include "host/imaging/PixelType.h"

namespace Quorvane
{
	bool isValidPixelType(int code)
	{
		return (code >= 0x1400 && code <= 0x1406) || code == 0x140A || code == 0x140B;
	}

	size_t pixelTypeSize(PixelType t)
	{
		return dispatchPixelType(t, [](auto v) { return sizeof(v); });
	}

	bool isIntegerPixelType(PixelType t)
	{
		return t != PixelType::Float && t != PixelType::Double && t != PixelType::HFloat;
	}

	bool isSignedPixelType(PixelType t)
	{
		return t == PixelType::Byte || t == PixelType::Short || t == PixelType::Int || !isIntegerPixelType(t);
	}

	std::string pixelTypeName(PixelType t)
	{
		switch (t)
		{
		case PixelType::Byte:
			return "Byte";
		case PixelType::UByte:
			return "UByte";
		case PixelType::Short:
			return "Short";
		case PixelType::UShort:
			return "UShort";
		case PixelType::Int:
			return "Int";
		case PixelType::UInt:
			return "UInt";
		case PixelType::Float:
			return "Float";
		case PixelType::Double:
			return "Double";
		case PixelType::HFloat:
			return "HFloat";
		}
		return "Unknown";
	}

	PixelType storagePixelType(PixelType t)
	{
		return t == PixelType::HFloat ? PixelType::Float : t;
	}
} // namespace Quorvane
