#pragma once

#include "host/imagemath/ImageMath.h"

#include <memory>
#include <vector>

namespace Quorvane
{
	namespace ImageMathTest
	{
		/// A shared image of pixel type P filled from `values` (element order), the rest zero.
		inline std::shared_ptr<SharedImage> makeImage(PixelType type, int w, int h, int d, int c, const std::vector<double>& values = {},
		                                              double shift = 0.0, double scale = 1.0)
		{
			ImageDescriptor desc(type, w, h, d, c);
			desc.shift = shift;
			desc.scale = scale;
			auto img = std::make_shared<SharedImage>(desc);
			for (size_t i = 0; i < values.size(); ++i)
				ImageMath::Conversion::storeOne(storagePixelType(type), values[i], img->mem()->data(), i, 0.0, 1.0, true);
			return img;
		}

		/// The stored elements of an image as doubles (raw, no intensity mapping).
		inline std::vector<double> stored(const SharedImage& img)
		{
			std::vector<double> out(img.mem()->numberOfElements());
			for (size_t i = 0; i < out.size(); ++i)
				out[i] = ImageMath::Conversion::loadOne(storagePixelType(img.descriptor().pixelType), img.mem()->data(), i, 0.0, 1.0, true);
			return out;
		}

		/// Values 0, 1, 2, ... times `step` plus `offset`.
		inline std::vector<double> ramp(size_t n, double step = 1.0, double offset = 0.0)
		{
			std::vector<double> v(n);
			for (size_t i = 0; i < n; ++i)
				v[i] = offset + step * double(i);
			return v;
		}
	} // namespace ImageMathTest
} // namespace Quorvane
