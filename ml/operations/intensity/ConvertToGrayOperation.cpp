#include "ml/operations/intensity/ConvertToGrayOperation.h"

#include "host/core/CpuDispatch.h"
#include "host/imagemath/ImageMath.h"
#include "host/imaging/SharedImageSet.h"
#include "ml/framework/OperationFactory.h"

#include <algorithm>
#include <cstdint>
#include <map>
#include <utility>
#include <vector>

namespace Quorvane::ML
{
	namespace
	{
		// Unsigned 8-bit frames stored as they are: the channels' sum s is exact in double, and s / C lies at
		// least 1 / (2C) from a half unless it is one, so the store rule (half away from zero) gives
		// floor((2s + C) / 2C). Integer division by a constant vectorises; the expression's doubles do not
		// reach the bytes' bandwidth.
		template <size_t... c> inline uint16_t sumOf(const uint8_t* pixel, std::index_sequence<c...>)
		{
			return uint16_t((0u + ... + pixel[c]));
		}

		template <int C> __attribute__((always_inline)) inline void greyOfBytes(const uint8_t* in, uint8_t* out, size_t n)
		{
			// Sums in 16 bits: 2s + C < 2^11.
#pragma omp simd
			for (size_t i = 0; i < n; ++i)
				out[i] = uint8_t(uint16_t(2 * sumOf(in + i * C, std::make_index_sequence<C>()) + C) / uint16_t(2 * C));
		}

		QV_TARGET_CLONES void greyOfBytes(const uint8_t* in, uint8_t* out, size_t n, int channels)
		{
			switch (channels)
			{
			case 2:
				return greyOfBytes<2>(in, out, n);
			case 3:
				return greyOfBytes<3>(in, out, n);
			case 4:
				return greyOfBytes<4>(in, out, n);
			default:
				return;
			}
		}

		/// Whether a frame and its grey frame take the byte loops: 2 to 4 unsigned 8-bit channels into one, both
		/// stored as they are.
		bool greyInBytes(const ImageDescriptor& source, const ImageDescriptor& grey)
		{
			const auto asStored = [](const ImageDescriptor& d)
			{ return d.pixelType == PixelType::UByte && d.storesValues(); };
			return asStored(source) && asStored(grey) && source.channels >= 2 && source.channels <= 4 && grey.channels == 1 &&
			       source.dimensions() == grey.dimensions();
		}

		/// The grey frames of the given pairs, in blocks of pixels on all threads.
		void greyFramesInBytes(const std::vector<std::pair<const SharedImage*, SharedImage*>>& frames)
		{
			constexpr size_t kBlock = size_t(1) << 16;
			struct Block
			{
				const uint8_t* in;
				uint8_t* out;
				size_t pixels;
				int channels;
			};
			std::vector<Block> blocks;
			for (const auto& [source, grey] : frames)
			{
				const auto* in = static_cast<const uint8_t*>(source->mem()->data());
				auto* out = static_cast<uint8_t*>(grey->mem()->data());
				const size_t pixels = size_t(grey->mem()->numberOfElements());
				const int channels = source->descriptor().channels;
				for (size_t b = 0; b < pixels; b += kBlock)
					blocks.push_back({in + b * size_t(channels), out + b, std::min(kBlock, pixels - b), channels});
			}
#pragma omp parallel for schedule(static) if (blocks.size() > 1)
			for (int64_t b = 0; b < int64_t(blocks.size()); ++b)
				greyOfBytes(blocks[size_t(b)].in, blocks[size_t(b)].out, blocks[size_t(b)].pixels, blocks[size_t(b)].channels);
			for (const auto& frame : frames)
				frame.second->setDirtyMem();
		}
	} // namespace

	ConvertToGrayOperation::ConvertToGrayOperation()
	    : Operation("ConvertToGrayOperation", ProcessingPolicy::EverythingButLabels)
	{
	}

	ConvertToGrayOperation::~ConvertToGrayOperation() = default;

	std::shared_ptr<SharedImageSet> ConvertToGrayOperation::processImages(std::shared_ptr<SharedImageSet> images) const
	{
		if (!images)
			return nullptr;
		bool colour = false;
		for (const auto& frame : images->images())
			colour = colour || frame->descriptor().channels >= 2;
		if (!colour)
			return images;

		const ImageMath::DeviceStrategy device = prepareInputForDevice(*images);
		const ImageMath::DeviceStrategy cap = device == ImageMath::GPU ? ImageMath::Any : ImageMath::CPU;
		std::shared_ptr<SharedImageSet> grey = newFramesLike(
		    *images,
		    [](const SharedImage& frame)
		    {
			    ImageDescriptor d = frame.descriptor();
			    d.channels = 1;
			    return d;
		    },
		    device);

		// Frames of one channel count are assigned together (their divisor is the same), so that the CPU computes
		// them side by side; the sets of the groups select every frame.
		std::map<int, std::pair<SharedImageSet, SharedImageSet>> groups;
		std::vector<std::pair<const SharedImage*, SharedImage*>> bytes;
		for (int i = 0; i < images->size(); ++i)
		{
			grey->get(i)->setDeformation(images->get(i)->deformation());
			if (cap == ImageMath::CPU && greyInBytes(images->get(i)->descriptor(), grey->get(i)->descriptor()))
			{
				bytes.emplace_back(images->get(i), grey->get(i));
				continue;
			}
			auto& [sources, targets] = groups[images->get(i)->descriptor().channels];
			sources.add(images->getShared(i));
			targets.add(grey->getShared(i));
		}
		greyFramesInBytes(bytes);
		for (auto& [channels, group] : groups)
		{
			ImageMath::Array<SharedImageSet> target(group.second);
			const ImageMath::Array<const SharedImageSet> source(group.first);
			target = (source.channelSum() / ImageMath::Scalar<float>(float(channels))).capStrategy(cap);
		}
		return grey;
	}
} // namespace Quorvane::ML

QV_OPERATION_REGISTRAR(ConvertToGrayOperation);
