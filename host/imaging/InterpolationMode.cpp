/*
 * Converts interpolation modes to text and back through one shared table, so both directions use
 * the same names.
 */
#include "host/imaging/InterpolationMode.h"

#include "host/core/EnumText.h"

namespace Quorvane
{
	namespace
	{
		const EnumText<InterpolationMode>& table()
		{
			// Built on the first call; C++ makes the initialization of a local static thread-safe.
			static const EnumText<InterpolationMode> t("interpolation mode",
			                                           {{InterpolationMode::Nearest, "Nearest"}, {InterpolationMode::Linear, "Linear"}});
			return t;
		}
	} // namespace

	std::string interpolationModeToString(InterpolationMode mode)
	{
		return table().toText(mode);
	}

	InterpolationMode stringToInterpolationMode(const std::string& text)
	{
		return table().fromNameOrNumber(text);
	}
} // namespace Quorvane
