#pragma once

#include <cmath>
#include <limits>
#include <type_traits>

namespace Quorvane
{
	/// Converts a computed value to a stored pixel of type T: integers round half away from zero and
	/// saturate to the type's range, NaN stores 0; float rounds to nearest; double is kept.
	template <typename T> inline T pixelCast(double v)
	{
		if constexpr (std::is_integral_v<T>)
		{
			if (std::isnan(v))
				return T(0);
			const double r = std::round(v);
			if (r <= static_cast<double>(std::numeric_limits<T>::lowest()))
				return std::numeric_limits<T>::lowest();
			if (r >= static_cast<double>(std::numeric_limits<T>::max()))
				return std::numeric_limits<T>::max();
			return static_cast<T>(r);
		}
		else
			return static_cast<T>(v);
	}
} // namespace Quorvane
