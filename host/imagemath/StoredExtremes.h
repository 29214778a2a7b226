#pragma once

#include <optional>
#include <utility>

namespace Quorvane
{
	class MemImage;

	namespace ImageMath
	{
		/// The smallest and the largest stored value (without shift or scale) among all elements of an 8- or
		/// 16-bit integer image, in one pass on all threads. Exact, so the same on any number of threads; none for
		/// an image without elements. Throws std::invalid_argument for another pixel type.
		std::optional<std::pair<double, double>> storedExtremes(const MemImage& image);
	} // namespace ImageMath
} // namespace Quorvane
