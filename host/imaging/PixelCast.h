#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <type_traits>

namespace Quorvane
{
	/// Rounds half away from zero; exact for |u| < 2^52, the range integer stores need.
	/// (The largest double below 0.5 keeps 0.49999999999999994 from rounding up.)
	inline double roundHalfAway(double u)
	{
		return static_cast<double>(static_cast<int64_t>(u + std::copysign(0.49999999999999994, u)));
	}

	/// The one rule by which a computed value becomes a stored pixel of type T: integers round half away
	/// from zero and saturate to the type's range, NaN stores 0; float rounds to nearest; double is kept;
	/// -0.0 stores +0.0.
	template <typename T> inline T pixelCast(double u)
	{
		if constexpr (std::is_floating_point_v<T>)
		{
			// Adding +0.0 turns -0.0 into +0.0 and changes nothing else.
			return static_cast<T>(u + 0.0);
		}
		else
		{
			constexpr double lo = static_cast<double>(std::numeric_limits<T>::lowest());
			constexpr double hi = static_cast<double>(std::numeric_limits<T>::max());
			u = (u == u) ? u : 0.0;
			// min and max of a number (NaN is gone): branch-free, so that loops of stores vectorise and
			// saturating values cost nothing extra.
			u = std::min(std::max(u, lo), hi);
			// Types that fit 32 signed bits round through a 32-bit conversion, which vector units have.
			if constexpr (sizeof(T) < 4 || std::is_same_v<T, int32_t>)
				return static_cast<T>(static_cast<int32_t>(u + std::copysign(0.49999999999999994, u)));
			else
				return static_cast<T>(static_cast<int64_t>(roundHalfAway(u)));
		}
	}
} // namespace Quorvane
