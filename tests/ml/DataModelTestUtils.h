#pragma once

#include "host/imaging/SharedImageSet.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace Quorvane::ML::TestSupport
{
	/// An image of unsigned bytes whose pixels count up from `first`.
	inline std::shared_ptr<SharedImage> makeImage(int width, int height, int slices = 1, int channels = 1, uint8_t first = 0)
	{
		auto img = std::make_shared<SharedImage>(ImageDescriptor(PixelType::UByte, width, height, slices, channels));
		auto* px = static_cast<uint8_t*>(img->mem()->data());
		for (uint64_t i = 0; i < img->descriptor().numberOfElements(); ++i)
			px[i] = static_cast<uint8_t>(first + i);
		return img;
	}

	/// A set of `frames` such images, frame i starting at value 10·i.
	inline std::shared_ptr<SharedImageSet> makeSet(int frames, int width, int height, int slices = 1, int channels = 1)
	{
		auto set = std::make_shared<SharedImageSet>();
		for (int i = 0; i < frames; ++i)
			set->add(makeImage(width, height, slices, channels, static_cast<uint8_t>(10 * i)));
		return set;
	}

	inline uint8_t* pixels(const SharedImageSet& set, int frame)
	{
		return static_cast<uint8_t*>(set.mem(frame)->data());
	}
} // namespace Quorvane::ML::TestSupport
