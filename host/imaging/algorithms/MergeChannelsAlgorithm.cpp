/*
 * Interleaves the channels of several image sets into one set, frame by frame. compute first
 * collects and checks the source frames of every output frame, then asks mergedDescriptor for the
 * layout and for whether stored values can be copied unchanged, and finally lets copyChannels
 * place each source behind the channels of the previous one. mergedPixelType and mergedDescriptor
 * judge storage by the same sameStorage test, which keeps the chosen type and the raw flag
 * consistent.
 */
#include "host/imaging/algorithms/MergeChannelsAlgorithm.h"

#include "host/imaging/PixelCast.h"
#include "host/imaging/SharedImageSet.h"

#include <algorithm>
#include <cstring>

namespace Quorvane
{
	namespace
	{
		bool sameStorage(const ImageDescriptor& a, const ImageDescriptor& b)
		{
			// The mapping counts as well as the type: equal stored numbers under different shift
			// or scale are different intensities.
			return storagePixelType(a.pixelType) == storagePixelType(b.pixelType) && a.shift == b.shift && a.scale == b.scale;
		}

		/// Writes the channels of `src` at channel `first` of every pixel of `dst`: stored values as they are
		/// when `raw`, else intensities converted to the destination's type.
		void copyChannels(const MemImage& src, MemImage& dst, int first, bool raw)
		{
			const ImageDescriptor& s = src.descriptor();
			const ImageDescriptor& d = dst.descriptor();
			const int64_t pixels = static_cast<int64_t>(s.numberOfPixels());
			const int sc = s.channels, dc = d.channels;
			if (raw)
			{
				const size_t es = s.typeSize();
				const auto* from = static_cast<const unsigned char*>(src.data());
				// The byte offset of the first target channel. Merging 1 and 3 channels gives dc =
				// 4; the second source has first = 1 and sc = 3, so its pixel p fills elements 4p
				// + 1 to 4p + 3.
				auto* to = static_cast<unsigned char*>(dst.data()) + es * size_t(first);
#pragma omp parallel for schedule(static) if (pixels > 65536)
				for (int64_t p = 0; p < pixels; ++p)
					std::memcpy(to + size_t(p) * es * size_t(dc), from + size_t(p) * es * size_t(sc), es * size_t(sc));
				return;
			}
			dispatchPixelType(s.pixelType,
			                  [&](auto sourceTag)
			                  {
				                  using S = decltype(sourceTag);
				                  dispatchPixelType(d.pixelType,
				                                    [&](auto targetTag)
				                                    {
					                                    using D = decltype(targetTag);
					                                    const S* from = static_cast<const S*>(src.data());
					                                    D* to = static_cast<D*>(dst.data()) + first;
					                                    const double shift = s.shift, scale = s.scale;
#pragma omp parallel for schedule(static) if (pixels > 65536)
					                                    // Undoes the source mapping: a stored 300 with scale
					                                    // 2 and shift 50 is the intensity 300 / 2 - 50 =
					                                    // 100. The target's own mapping is not applied,
					                                    // which is right because mergedDescriptor sets it to
					                                    // shift 0 and scale 1 whenever raw is false. Each
					                                    // pixel writes its own elements, so the threads do
					                                    // not collide.
					                                    for (int64_t p = 0; p < pixels; ++p)
						                                    for (int c = 0; c < sc; ++c)
							                                    to[size_t(p) * size_t(dc) + size_t(c)] = pixelCast<D>(
							                                        double(from[size_t(p) * size_t(sc) + size_t(c)]) / scale - shift);
				                                    });
			                  });
		}
	} // namespace

	MergeChannelsAlgorithm::MergeChannelsAlgorithm(std::vector<const SharedImageSet*> inputs)
	    : m_inputs(std::move(inputs))
	{
	}

	MergeChannelsAlgorithm::MergeChannelsAlgorithm(const SharedImageSet* first, const SharedImageSet* second)
	    : m_inputs{first, second}
	{
	}

	MergeChannelsAlgorithm::~MergeChannelsAlgorithm() = default;

	bool MergeChannelsAlgorithm::createCompatible(const DataList& data, Algorithm** out)
	{
		const std::vector<SharedImageSet*> sets = data.getImages();
		// Equal counts mean that the list holds nothing but image sets.
		if (data.size() < 2 || static_cast<int>(sets.size()) != data.size())
			return false;
		for (const SharedImageSet* s : sets)
			if (s->empty())
				return false;
		if (out)
			*out = new MergeChannelsAlgorithm(std::vector<const SharedImageSet*>(sets.begin(), sets.end()));
		return true;
	}

	PixelType MergeChannelsAlgorithm::mergedPixelType(const std::vector<ImageDescriptor>& frames)
	{
		if (frames.empty())
			return PixelType::Float;
		bool same = true, wide = false;
		for (const ImageDescriptor& d : frames)
		{
			same = same && sameStorage(d, frames.front());
			// Float represents whole numbers exactly only up to 2^24, so 16777217 from a 32-bit
			// integer would be rounded; double holds all of them.
			wide = wide || d.pixelType == PixelType::Double || d.pixelType == PixelType::Int || d.pixelType == PixelType::UInt;
		}
		if (same)
			return frames.front().pixelType;
		return wide ? PixelType::Double : PixelType::Float;
	}

	ImageDescriptor MergeChannelsAlgorithm::mergedDescriptor(const std::vector<ImageDescriptor>& frames, bool& raw)
	{
		ImageDescriptor d = frames.front();
		d.channels = 0;
		for (const ImageDescriptor& e : frames)
			d.channels += e.channels;
		d.pixelType = mergedPixelType(frames);
		// The type test alone is not enough: with a float frame first and a byte frame second the
		// merged type equals the first one's, yet the bytes still need converting.
		raw = storagePixelType(d.pixelType) == storagePixelType(frames.front().pixelType) &&
		      std::all_of(frames.begin(), frames.end(), [&](const auto& e) { return sameStorage(e, frames.front()); });
		if (!raw)
		{
			d.shift = 0.0;
			d.scale = 1.0;
		}
		return d;
	}

	void MergeChannelsAlgorithm::compute()
	{
		m_output.reset();
		// Set up front, so that each early return below reports it; only the end of the function
		// changes it to Success.
		m_status = IncompatibleInput;
		int frames = 0;
		for (const SharedImageSet* s : m_inputs)
		{
			if (!s || s->empty())
				return;
			frames = std::max(frames, s->size());
		}
		if (m_inputs.empty())
			return;
		// Frame counts of 5, 1 and 5 pass and give 5 frames; 5 and 2 are refused.
		for (const SharedImageSet* s : m_inputs)
			if (s->size() != frames && s->size() != 1)
				return;

		// Every frame is checked before any pixel is written, so a failure leaves nothing half made.
		std::vector<std::vector<const SharedImage*>> parts(static_cast<size_t>(frames));
		for (int i = 0; i < frames; ++i)
			for (const SharedImageSet* s : m_inputs)
			{
				const SharedImage* img = s->get(s->size() == 1 ? 0 : i);
				// Comparing with the first part is enough to make all parts of a frame agree.
				// Channel counts may differ.
				if (!parts[size_t(i)].empty() && img->descriptor().dimensions() != parts[size_t(i)].front()->descriptor().dimensions())
					return;
				parts[size_t(i)].push_back(img);
			}

		const SharedImageSet& first = *m_inputs.front();
		auto output = first.clone(SharedImageSet::CloneWithoutFrames);
		for (int i = 0; i < frames; ++i)
		{
			std::vector<ImageDescriptor> descriptors;
			for (const SharedImage* img : parts[size_t(i)])
				descriptors.push_back(img->descriptor());
			bool raw = false;
			// Decided for each output frame on its own, so frames of one output can differ in
			// pixel type.
			const ImageDescriptor d = mergedDescriptor(descriptors, raw);
			// Every channel of every pixel is written below.
			auto merged = std::make_shared<SharedImage>(MemImage::create(d, MemImage::Fill::Uninitialized));
			// The running channel offset. It ends at d.channels, the sum that mergedDescriptor
			// formed from the same descriptors.
			int at = 0;
			for (const SharedImage* img : parts[size_t(i)])
			{
				copyChannels(*img->mem(), *merged->mem(), at, raw);
				at += img->descriptor().channels;
			}
			const SharedImage& model = *parts[size_t(i)].front();
			merged->setMatrix(model.matrix());
			merged->setModality(model.modality());
			output->add(std::move(merged));
		}
		// A selection of the first input fits the output only if both have the same number of
		// frames, not when its single frame was repeated.
		if (first.size() == frames)
			output->setSelection(first.selection());
		m_output = std::move(output);
		m_status = Success;
	}

	// Hands over ownership, so a second call without a new compute finds nothing to return.
	OwningDataList MergeChannelsAlgorithm::takeOutput()
	{
		// An empty output gives an empty list.
		return OwningDataList(std::unique_ptr<Data>(std::move(m_output)));
	}
} // namespace Quorvane
