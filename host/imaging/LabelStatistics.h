#pragma once

#include "host/imaging/AlignedBox.h"

#include <Eigen/Core>

#include <cstdint>
#include <map>

namespace Quorvane
{
	class SharedImage;
	class SharedImageSet;

	/// Where each label of a label map lies. Labels are the values of the first channel, rounded to integers;
	/// the background value 0 is left out unless asked for.
	class LabelStatistics
	{
	public:
		struct Bounds
		{
			int64_t count = 0; ///< number of pixels
			Eigen::Vector3i minPixel = Eigen::Vector3i::Constant(INT32_MAX);
			Eigen::Vector3i maxPixel = Eigen::Vector3i::Constant(INT32_MIN);
			Geometry::AlignedBox worldBounds; ///< the pixels' full extents in world coordinates

			/// Pixel bounds as an offset and a size (maxPixel - minPixel + 1).
			Eigen::Vector3i size() const
			{
				return count ? Eigen::Vector3i(maxPixel - minPixel + Eigen::Vector3i::Ones()) : Eigen::Vector3i::Zero();
			}
		};

		/// Statistics of one image.
		static std::map<int64_t, Bounds> computeBounds(const SharedImage& image, bool includeBackground = false);
		/// Statistics over every frame of a set (pixel bounds and counts merged over frames).
		static std::map<int64_t, Bounds> computeBounds(const SharedImageSet& set, bool includeBackground = false);
	};
} // namespace Quorvane
