/*
 * Works out the image descriptor of an expression node from its operands and decides which devices
 * a leaf can use. Constants are described as one-pixel images, and combining recognises them by
 * that extent alone, so a real one-pixel image adapts to the others in the same way.
 */
#include "host/imagemath/Descriptors.h"

#include <fmt/core.h>

#include <algorithm>
#include <stdexcept>

namespace Quorvane
{
	namespace ImageMath
	{
		namespace internal
		{
			namespace
			{
				bool isConstant(const ImageDescriptor& d)
				{
					return d.width == 1 && d.height == 1 && d.slices == 1;
				}
			} // namespace

			ImageDescriptor combineImageDescriptors(const std::vector<ImageDescriptor>& descriptors, bool addChannels,
			                                        std::optional<PixelType> pixelType)
			{
				if (descriptors.empty())
					return ImageDescriptor();
				// If every operand is one pixel, the first stays the reference and the result is
				// one pixel too.
				const ImageDescriptor* reference = &descriptors.front();
				for (const auto& d : descriptors)
					if (!isConstant(d))
					{
						reference = &d;
						break;
					}
				// Without `pixelType` the reference's type stays, so a constant listed before an
				// image does not decide it.
				ImageDescriptor result = *reference;
				int channels = 0;
				for (const auto& d : descriptors)
				{
					if (!isConstant(d) && (d.width != reference->width || d.height != reference->height || d.slices != reference->slices))
						throw std::invalid_argument(fmt::format("ImageMath: cannot combine images of {}x{}x{} and {}x{}x{}",
						                                        reference->width, reference->height, reference->slices, d.width, d.height,
						                                        d.slices));
					// Operands of 3 and 1 channels give 4 when summed, 3 otherwise; constants
					// count too.
					channels = addChannels ? channels + d.channels : std::max(channels, d.channels);
				}
				result.channels = channels;
				if (pixelType)
					result.pixelType = *pixelType;
				return result;
			}

			ImageDescriptor constantDescriptor(PixelType type, int channels)
			{
				ImageDescriptor d(type, 1, 1, 1, channels);
				d.setSpacing(Eigen::Vector3d::Ones(), false);
				d.shift = 0.0;
				d.scale = 1.0;
				return d;
			}

			DeviceStrategy leafStrategy(const ImageDescriptor& d)
			{
				const PixelType t = d.pixelType;
				// Either condition is enough: a Float image with five channels is as much CPU only
				// as a Double image with one.
				if (t == PixelType::Int || t == PixelType::UInt || t == PixelType::Double || d.channels > 4)
					return CPU;
				return Any;
			}
		} // namespace internal
	}     // namespace ImageMath
} // namespace Quorvane
