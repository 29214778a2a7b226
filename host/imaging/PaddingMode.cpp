#include "host/imaging/PaddingMode.h"

#include "host/core/EnumText.h"

namespace Quorvane
{
	namespace
	{
		const EnumText<PaddingMode>& table()
		{
			static const EnumText<PaddingMode> t(
			    "padding mode", {{PaddingMode::Zero, "Zero"}, {PaddingMode::Mirror, "Mirror"}, {PaddingMode::Clamp, "Clamp"}},
			    {{PaddingMode::Zero, "zero"},
			     {PaddingMode::Zero, "0"},
			     {PaddingMode::Mirror, "mirror"},
			     {PaddingMode::Mirror, "1"},
			     {PaddingMode::Clamp, "clamp"},
			     {PaddingMode::Clamp, "2"}});
			return t;
		}
	} // namespace

	std::string paddingModeToString(PaddingMode mode)
	{
		return table().toText(mode);
	}

	PaddingMode stringToPaddingMode(const std::string& text)
	{
		if (auto mode = table().find(String::trim(text)))
			return *mode;
		throw std::runtime_error(table().unknownMessage(text));
	}
} // namespace Quorvane
