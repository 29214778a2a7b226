#pragma once

#include "host/imagemath/Types.h"
#include "host/imaging/ImageDescriptor.h"

#include <optional>
#include <vector>

namespace Quorvane
{
	namespace ImageMath
	{
		namespace internal
		{
			/// The descriptor of an expression node from its operands' descriptors. One-pixel descriptors
			/// (constants) adapt to the others; all other operands must have the same width, height and
			/// slices, else std::invalid_argument. Channels are summed with `addChannels`, else the largest
			/// count is taken. Spacing, shift and scale come from the first operand that is not a constant.
			ImageDescriptor combineImageDescriptors(const std::vector<ImageDescriptor>& descriptors, bool addChannels,
			                                        std::optional<PixelType> pixelType = std::nullopt);

			/// Descriptor of a constant: one pixel of `channels` channels, spacing 1, shift 0, scale 1.
			ImageDescriptor constantDescriptor(PixelType type, int channels = 1);

			/// Device strategy of a leaf over an image of this descriptor: the GPU can take every pixel type
			/// but 32-bit integers and double, with at most four channels.
			DeviceStrategy leafStrategy(const ImageDescriptor& d);
		} // namespace internal
	}     // namespace ImageMath
} // namespace Quorvane
