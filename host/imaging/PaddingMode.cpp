#include "host/imaging/PaddingMode.h"

#include "host/core/StringUtils.h"

#include <stdexcept>

namespace Quorvane
{
	std::string paddingModeToString(PaddingMode mode)
	{
		switch (mode)
		{
		case PaddingMode::Zero:
			return "Zero";
		case PaddingMode::Mirror:
			return "Mirror";
		case PaddingMode::Clamp:
			return "Clamp";
		}
		return "";
	}

	PaddingMode stringToPaddingMode(const std::string& text)
	{
		const std::string t = String::toLower(String::trim(text));
		if (t == "zero" || t == "0")
			return PaddingMode::Zero;
		if (t == "mirror" || t == "1")
			return PaddingMode::Mirror;
		if (t == "clamp" || t == "2")
			return PaddingMode::Clamp;
		throw std::runtime_error("Unknown padding mode '" + text + "', supported are ['Zero', 'Mirror', 'Clamp']");
	}
} // namespace Quorvane
