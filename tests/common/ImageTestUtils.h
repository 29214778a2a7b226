#pragma once

#include "host/imaging/SharedImageSet.h"
#include "host/imaging/algorithms/Algorithm.h"

#include <functional>
#include <memory>

namespace Quorvane::TestSupport
{
	/// A frame of the pixel type whose element (x, y, z, c) is stored as f(x, y, z, c) (converted by a plain cast).
	template <typename T>
	std::shared_ptr<SharedImage> makeFrame(int width, int height, int slices, int channels,
	                                       const std::function<double(int, int, int, int)>& f)
	{
		auto img = std::make_shared<SharedImage>(ImageDescriptor(PixelTypeOf<T>::value, width, height, slices, channels));
		auto* t = img->mem()->template typed<T>();
		for (int z = 0; z < slices; ++z)
			for (int y = 0; y < height; ++y)
				for (int x = 0; x < width; ++x)
					for (int c = 0; c < channels; ++c)
						t->at(x, y, z, c) = static_cast<T>(f(x, y, z, c));
		return img;
	}

	template <typename T> T at(const SharedImageSet& set, int frame, int x, int y = 0, int z = 0, int c = 0)
	{
		return set.mem(frame)->template typed<T>()->at(x, y, z, c);
	}

	/// Runs the algorithm and takes its output; the status must be Success.
	inline OwningDataList runOk(Algorithm& a)
	{
		a.compute();
		if (a.status() != Algorithm::Success)
			throw std::runtime_error("algorithm status " + std::to_string(a.status()));
		return a.takeOutput();
	}
} // namespace Quorvane::TestSupport
