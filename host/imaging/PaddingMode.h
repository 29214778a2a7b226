#pragma once

#include <string>
#include <vector>

namespace Quorvane
{
	/// How values beyond the border of an image are made up.
	enum class PaddingMode
	{
		Zero = 0,   ///< a constant (zero unless a value is given)
		Mirror = 1, ///< reflection about the edge pixel, which is not repeated
		Clamp = 2   ///< the edge pixel repeated
	};

	/// "Zero", "Mirror" or "Clamp"; an empty text for a value outside the enumeration.
	std::string paddingModeToString(PaddingMode mode);
	/// Case-insensitive: "zero", "mirror", "clamp" in any case, or the numbers "0", "1", "2".
	/// Throws std::runtime_error for any other text.
	PaddingMode stringToPaddingMode(const std::string& text);
	/// "Zero", "Mirror", "Clamp": the names read back, as an unknown text is answered with.
	std::vector<std::string> paddingModeNames();
} // namespace Quorvane
