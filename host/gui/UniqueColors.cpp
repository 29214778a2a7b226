/*
 * Converts HSV to RGB and spreads colours by varying hue and brightness at one fixed saturation.
 */
#include "host/gui/UniqueColors.h"

#include <algorithm>
#include <cmath>

namespace Quorvane::Math
{
	Eigen::Vector3d hsvToRgb(double hue, double saturation, double value)
	{
		// Keeps the fractional part, so a hue of -0.25 becomes 0.75 and h = 4.5: sector 4 with f =
		// 0.5.
		const double h = (hue - std::floor(hue)) * 6.0;
		// A tiny negative hue can round up to exactly 1, making h 6; the limit keeps it in the
		// last sector.
		const int sector = std::min(5, static_cast<int>(h));
		const double f = h - sector;
		// Within a sector p is the lowest channel, q falls and t rises as f grows.
		const double p = value * (1.0 - saturation);
		const double q = value * (1.0 - saturation * f);
		const double t = value * (1.0 - saturation * (1.0 - f));
		switch (sector)
		{
		case 0:
			return {value, t, p};
		case 1:
			return {q, value, p};
		case 2:
			return {p, value, t};
		case 3:
			return {p, q, value};
		case 4:
			return {t, p, value};
		default:
			return {value, p, q};
		}
	}

	std::vector<Eigen::Vector3d> generateUniqueColors(int count, bool distinctNeighbours)
	{
		// Hue and value together are unique per index and HSV is one-to-one for a fixed saturation > 0,
		// so no two colours coincide.
		constexpr double goldenConjugate = 0.6180339887498949;
		static const double values[] = {0.95, 0.8, 0.65};
		std::vector<Eigen::Vector3d> colors;
		colors.reserve(static_cast<size_t>(std::max(0, count)));
		for (int i = 0; i < count; ++i)
		{
			// For a count of 4 the ordered hues are 0, 0.25, 0.5 and 0.75; the golden steps start
			// 0, 0.618, 0.236.
			const double hue = distinctNeighbours ? std::fmod(i * goldenConjugate, 1.0) : static_cast<double>(i) / count;
			colors.push_back(hsvToRgb(hue, 0.85, values[i % 3]));
		}
		return colors;
	}
} // namespace Quorvane::Math
