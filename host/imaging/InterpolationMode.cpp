#include "host/imaging/InterpolationMode.h"

#include "host/core/StringUtils.h"

#include <stdexcept>

namespace Quorvane
{
	std::string interpolationModeToString(InterpolationMode mode)
	{
		switch (mode)
		{
		case InterpolationMode::Nearest:
			return "Nearest";
		case InterpolationMode::Linear:
			return "Linear";
		}
		return "";
	}

	InterpolationMode stringToInterpolationMode(const std::string& text)
	{
		const std::string t = String::toLower(String::trim(text));
		if (t == "nearest" || t == "0")
			return InterpolationMode::Nearest;
		if (t == "linear" || t == "1")
			return InterpolationMode::Linear;
		throw std::runtime_error("Unknown interpolation mode '" + text + "', supported are ['Nearest', 'Linear']");
	}
} // namespace Quorvane
