#pragma once

#include <Eigen/Core>

namespace Quorvane::ML
{
	/// An axis-aligned region of an image in pixels.
	struct RegionOfInterest
	{
		Eigen::Vector3i offset = Eigen::Vector3i::Zero();
		Eigen::Vector3i size = Eigen::Vector3i::Zero();

		bool operator==(const RegionOfInterest& other) const { return offset == other.offset && size == other.size; }
		bool operator!=(const RegionOfInterest& other) const { return !(*this == other); }
	};
} // namespace Quorvane::ML
