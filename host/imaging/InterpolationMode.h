#pragma once

#include <string>

namespace Quorvane
{
	/// How images are sampled between pixel centres.
	enum class InterpolationMode
	{
		Nearest = 0, ///< value of the nearest pixel; the only mode for label maps
		Linear = 1   ///< (bi/tri)linear interpolation
	};

	/// "Nearest" or "Linear"; an empty text for a value outside the enumeration.
	std::string interpolationModeToString(InterpolationMode mode);
	/// Case-insensitive "nearest"/"linear" or "0"/"1"; throws std::runtime_error otherwise.
	InterpolationMode stringToInterpolationMode(const std::string& text);
} // namespace Quorvane
