/*
 * Translates padding modes to and from text through one shared table, which all three functions
 * consult.
 */
#include "host/imaging/PaddingMode.h"

#include "host/core/EnumText.h"

namespace Quorvane
{
	namespace
	{
		const EnumText<PaddingMode>& paddingModes()
		{
			// Built on the first call and kept, so the returned reference stays valid for later
			// callers.
			static const EnumText<PaddingMode> t(
			    "padding mode", {{PaddingMode::Zero, "Zero"}, {PaddingMode::Mirror, "Mirror"}, {PaddingMode::Clamp, "Clamp"}});
			return t;
		}
	} // namespace

	std::string paddingModeToString(PaddingMode mode)
	{
		return paddingModes().toText(mode);
	}

	PaddingMode stringToPaddingMode(const std::string& text)
	{
		return paddingModes().fromNameOrNumber(text);
	}

	std::vector<std::string> paddingModeNames()
	{
		return paddingModes().listed();
	}
} // namespace Quorvane
