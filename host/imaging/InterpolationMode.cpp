#include "host/imaging/InterpolationMode.h"

#include "host/core/EnumText.h"

namespace Quorvane
{
	namespace
	{
		const EnumText<InterpolationMode>& table()
		{
			static const EnumText<InterpolationMode> t("interpolation mode",
			                                           {{InterpolationMode::Nearest, "Nearest"}, {InterpolationMode::Linear, "Linear"}},
			                                           {{InterpolationMode::Nearest, "nearest"},
			                                            {InterpolationMode::Nearest, "0"},
			                                            {InterpolationMode::Linear, "linear"},
			                                            {InterpolationMode::Linear, "1"}});
			return t;
		}
	} // namespace

	std::string interpolationModeToString(InterpolationMode mode)
	{
		return table().toText(mode);
	}

	InterpolationMode stringToInterpolationMode(const std::string& text)
	{
		if (auto mode = table().find(String::trim(text)))
			return *mode;
		throw std::runtime_error(table().unknownMessage(text));
	}
} // namespace Quorvane
