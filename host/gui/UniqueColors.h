#pragma once

#include <Eigen/Core>

#include <vector>

namespace Quorvane::Math
{
	/// count pairwise different RGB colours in [0, 1], the same for every call. With distinctNeighbours the
	/// hues advance by the golden ratio, so colours with neighbouring indices (labels, channels) differ
	/// strongly; otherwise they run around the colour wheel in order.
	std::vector<Eigen::Vector3d> generateUniqueColors(int count, bool distinctNeighbours);

	/// RGB of a hue, saturation and value, all in [0, 1] (the hue wraps).
	Eigen::Vector3d hsvToRgb(double hue, double saturation, double value);
} // namespace Quorvane::Math
