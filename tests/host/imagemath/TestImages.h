/*
 * Builds images with known contents and reads them back as plain doubles, so that a test can
 * compare a whole image with a vector. makeImage writes and stored reads element by element with
 * the same neutral arguments (shift 0, scale 1, raw), so both speak of stored numbers even when
 * the descriptor maps them to other intensities. storeCases pairs inputs with the stores they must
 * give, and ramp supplies simple fill values.
 */
#pragma once

#include "host/imagemath/ImageMath.h"

#include <limits>
#include <memory>
#include <stdexcept>
#include <vector>

namespace Quorvane
{
	namespace ImageMathTest
	{
		inline const double NaN = std::numeric_limits<double>::quiet_NaN();
		inline const double Inf = std::numeric_limits<double>::infinity();

		/// A shared image of pixel type P filled from `values` (element order), the rest zero.
		inline std::shared_ptr<SharedImage> makeImage(PixelType type, int w, int h, int d, int c, const std::vector<double>& values = {},
		                                              double shift = 0.0, double scale = 1.0)
		{
			ImageDescriptor desc(type, w, h, d, c);
			// The mapping goes into the descriptor only; `values` are written unmapped. With shift
			// 5 and scale 2, a stored 10 reads as the intensity 10 / 2 - 5 = 0.
			desc.shift = shift;
			desc.scale = scale;
			auto img = std::make_shared<SharedImage>(desc);
			// Elements count channels too: a 2 x 1 image of 3 channels takes up to 6 values. Any
			// more would be written past the end of the buffer.
			if (values.size() > img->mem()->numberOfElements())
				throw std::invalid_argument("makeImage: more values than elements");
			for (size_t i = 0; i < values.size(); ++i)
				ImageMath::Conversion::storeOne(storagePixelType(type), values[i], img->mem()->data(), i, 0.0, 1.0, true);
			return img;
		}

		/// The stored elements of an image as doubles (raw, no intensity mapping).
		inline std::vector<double> stored(const SharedImage& img)
		{
			// The channels of a pixel lie next to each other, so channel c of pixel i is at i *
			// channels + c.
			std::vector<double> out(img.mem()->numberOfElements());
			for (size_t i = 0; i < out.size(); ++i)
				out[i] = ImageMath::Conversion::loadOne(storagePixelType(img.descriptor().pixelType), img.mem()->data(), i, 0.0, 1.0, true);
			return out;
		}

		/// A value and what storing it into a pixel of `type` gives.
		struct StoreCase
		{
			PixelType type;
			double value;
			// A double holds every listed integer limit exactly, 4294967295 included. Where it is
			// NaN, compare with std::isnan, as NaN equals nothing.
			double expected;
		};

		/// Every pixel type: rounding half away from zero, saturation, NaN, float rounding.
		inline const std::vector<StoreCase>& storeCases()
		{
			const double NaN = std::numeric_limits<double>::quiet_NaN();
			// 0.49999999999999994 is the largest double below 0.5: adding 0.5 and truncating would
			// give 1 instead of 0. NaN becomes 0 in integer pixels but stays NaN in floating ones,
			// and HFloat expects float precision.
			static const std::vector<StoreCase> cases = {
			    {PixelType::Byte, 2.5, 3},
			    {PixelType::Byte, -2.5, -3},
			    {PixelType::Byte, -0.5, -1},
			    {PixelType::Byte, 0.49999999999999994, 0},
			    {PixelType::Byte, 127.5, 127},
			    {PixelType::Byte, 300, 127},
			    {PixelType::Byte, -300, -128},
			    {PixelType::Byte, NaN, 0},
			    {PixelType::UByte, 2.5, 3},
			    {PixelType::UByte, 254.5, 255},
			    {PixelType::UByte, 256, 255},
			    {PixelType::UByte, 300, 255},
			    {PixelType::UByte, -1, 0},
			    {PixelType::UByte, -2.5, 0},
			    {PixelType::UByte, NaN, 0},
			    {PixelType::UByte, -0.0, 0},
			    {PixelType::UByte, 0.49999999999999994, 0},
			    {PixelType::UByte, 0.5, 1},
			    {PixelType::UByte, 254.49999999999997, 254},
			    {PixelType::UByte, std::numeric_limits<double>::infinity(), 255},
			    {PixelType::UByte, -std::numeric_limits<double>::infinity(), 0},
			    {PixelType::Short, 2.5, 3},
			    {PixelType::Short, -2.5, -3},
			    {PixelType::Short, 40000, 32767},
			    {PixelType::Short, -40000, -32768},
			    {PixelType::Short, NaN, 0},
			    {PixelType::UShort, 2.5, 3},
			    {PixelType::UShort, 65535.4, 65535},
			    {PixelType::UShort, 70000, 65535},
			    {PixelType::UShort, -3, 0},
			    {PixelType::UShort, 65534.5, 65535},
			    {PixelType::UShort, -0.4, 0},
			    {PixelType::UShort, NaN, 0},
			    {PixelType::UShort, std::numeric_limits<double>::infinity(), 65535},
			    {PixelType::Int, 2.5, 3},
			    {PixelType::Int, -2.5, -3},
			    {PixelType::Int, 3e9, 2147483647},
			    {PixelType::Int, -3e9, -2147483648.0},
			    {PixelType::Int, 1e300, 2147483647},
			    {PixelType::Int, -std::numeric_limits<double>::infinity(), -2147483648.0},
			    {PixelType::Int, NaN, 0},
			    {PixelType::UInt, 2.5, 3},
			    {PixelType::UInt, -1, 0},
			    {PixelType::UInt, 4294967295.4, 4294967295.0},
			    {PixelType::UInt, 5e9, 4294967295.0},
			    {PixelType::UInt, NaN, 0},
			    {PixelType::Float, 0.1, double(0.1f)},
			    {PixelType::Float, 2.5, 2.5},
			    {PixelType::Float, 1e40, std::numeric_limits<double>::infinity()},
			    {PixelType::Float, NaN, NaN},
			    {PixelType::Double, 0.1, 0.1},
			    {PixelType::Double, NaN, NaN},
			    {PixelType::HFloat, 0.1, double(0.1f)},
			};
			return cases;
		}

		/// Values 0, 1, 2, ... times `step` plus `offset`.
		inline std::vector<double> ramp(size_t n, double step = 1.0, double offset = 0.0)
		{
			std::vector<double> v(n);
			// Each value comes from its index, not from a running sum, so rounding errors do not
			// build up: ramp(3, 2, 1) gives 1, 3, 5.
			for (size_t i = 0; i < n; ++i)
				v[i] = offset + step * double(i);
			return v;
		}
	} // namespace ImageMathTest
} // namespace Quorvane
