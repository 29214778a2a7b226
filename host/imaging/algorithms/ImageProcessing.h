#pragma once

#include "host/imaging/MemImage.h"
#include "host/imaging/PaddingMode.h"

#include <Eigen/Core>

#include <memory>

namespace Quorvane
{
	/// Whole-image pixel routines on CPU images that keep stored values as they are (no intensity mapping).
	namespace ImageProcessing
	{
		/// A new image holding the box [offset, offset + size) of the input, channels and pixel type kept.
		/// Throws std::invalid_argument when the box is empty or does not lie inside the input.
		std::unique_ptr<MemImage> createCropped(const MemImage& input, const Eigen::Vector3i& size, const Eigen::Vector3i& offset);

		/// Places the input into the output at the before offsets (cropping it where an amount is negative) and
		/// fills the margins: Mirror reflects about the edge pixel without repeating it (back and forth when the
		/// margin is wider than the image), Clamp repeats the edge pixel, Zero leaves the output's margin pixels
		/// as they are (prefill them). False when the output's size, pixel type or channels do not match, or
		/// when negative amounts leave nothing of the input.
		bool computePadded(const MemImage& input, MemImage& output, PaddingMode mode, const Eigen::Vector3i& before,
		                   const Eigen::Vector3i& after);

		/// Sets every stored value to the value converted to the pixel type (integers truncated toward zero and
		/// saturated to the type's range, NaN as 0).
		void fill(MemImage& image, double value);
		/// The stored number `fill` writes for `value` into pixels of `type`: integers truncate toward zero and
		/// saturate (NaN gives 0).
		double fillValue(PixelType type, double value);
	} // namespace ImageProcessing
} // namespace Quorvane
