/*
 * Runs algorithms with failure reported as an empty optional, and cuts and joins the channels of
 * image sets so that a function limited to a few channels can process many. executeBatchedChannels
 * cuts with extractChannels, passes each batch to the callback and joins the results with
 * concatenateChannels. Both of these build their frames through frameLike and fill them with
 * copyChannels. Nothing is kept between calls, and source frames are only read.
 */
#include "host/imaging/algorithms/AlgorithmUtils.h"

#include "host/core/Log.h"
#include "host/imaging/SharedImageSet.h"

#include <cstring>

namespace Quorvane
{
	std::optional<OwningDataList> AlgorithmUtils::run(Algorithm& algorithm, const Properties& properties, Progress* progress)
	{
		if (!properties.empty())
			algorithm.configure(&properties);
		if (progress)
			algorithm.setProgress(progress);
		algorithm.compute();
		const int status = algorithm.status();
		if (status != Algorithm::Success && status != Algorithm::Unknown)
		{
			QV_LOG_ERROR("AlgorithmUtils", "Execution of algorithm failed, returned status code: {}", status);
			return std::nullopt;
		}
		return algorithm.takeOutput();
	}

	namespace
	{
		/// Copies `count` channels per pixel from one interleaved buffer to another, as bytes.
		void copyChannels(const MemImage& src, int srcFirst, MemImage& dst, int dstFirst, int count)
		{
			// Element size and pixel count come from src alone, so dst must have the same element
			// size and at least as many pixels.
			const size_t es = src.descriptor().typeSize();
			const int64_t pixels = static_cast<int64_t>(src.descriptor().numberOfPixels());
			// Strides and offsets are in bytes: with five 16-bit channels a pixel takes 10 bytes,
			// and srcFirst = 3 starts at byte 6.
			const size_t srcStride = es * size_t(src.descriptor().channels), dstStride = es * size_t(dst.descriptor().channels);
			const auto* s = static_cast<const unsigned char*>(src.data()) + es * size_t(srcFirst);
			auto* d = static_cast<unsigned char*>(dst.data()) + es * size_t(dstFirst);
			// Each iteration writes its own pixel of dst, so the loop can run in parallel without
			// locking.
			const size_t bytes = es * size_t(count);
#pragma omp parallel for schedule(static) if (pixels > 65536)
			for (int64_t p = 0; p < pixels; ++p)
				std::memcpy(d + size_t(p) * dstStride, s + size_t(p) * srcStride, bytes);
		}

		// Takes grid, pixel type, matrix and modality from the model; the caller has to fill in
		// the pixels.
		std::shared_ptr<SharedImage> frameLike(const SharedImage& model, int channels)
		{
			ImageDescriptor d = model.descriptor();
			d.channels = channels;
			auto img = std::make_shared<SharedImage>(MemImage::create(d));
			img->setMatrix(model.matrix());
			img->setModality(model.modality());
			return img;
		}
	} // namespace

	std::vector<SharedImageSet*> AlgorithmUtils::imageSetsOnly(const DataList& data, int count)
	{
		std::vector<SharedImageSet*> sets = data.getImages();
		// Both counts are needed: for count 1, an image set beside some other data gives one set
		// but a list size of 2.
		if (data.size() != count || int(sets.size()) != count)
			return {};
		for (const SharedImageSet* s : sets)
			if (s->empty())
				return {};
		return sets;
	}

	// The range is not checked: first + count must not exceed the channels of any frame.
	// executeBatchedChannels ensures this by shortening its last batch.
	std::unique_ptr<SharedImageSet> AlgorithmUtils::extractChannels(const SharedImageSet& set, int first, int count)
	{
		auto out = set.clone(SharedImageSet::CloneWithoutFrames);
		for (const auto& img : set.images())
		{
			auto f = frameLike(*img, count);
			copyChannels(*img->mem(), first, *f->mem(), 0, count);
			out->add(f);
		}
		out->setSelection(set.selection());
		return out;
	}

	std::unique_ptr<SharedImageSet> AlgorithmUtils::concatenateChannels(const std::vector<const SharedImageSet*>& sets)
	{
		if (sets.empty() || !sets.front())
			return nullptr;
		const SharedImageSet& first = *sets.front();
		for (const SharedImageSet* s : sets)
		{
			if (!s || s->size() != first.size())
				return nullptr;
			for (int i = 0; i < s->size(); ++i)
			{
				const ImageDescriptor& a = s->get(i)->descriptor();
				const ImageDescriptor& b = first.get(i)->descriptor();
				// Storage types must agree because channels are copied as raw bytes. Channel
				// counts may differ.
				if (a.dimensions() != b.dimensions() || storagePixelType(a.pixelType) != storagePixelType(b.pixelType))
					return nullptr;
			}
		}
		auto out = first.clone(SharedImageSet::CloneWithoutFrames);
		for (int i = 0; i < first.size(); ++i)
		{
			// For sets with 4, 4 and 2 channels the total is 10, and `at` takes the offsets 0, 4
			// and 8.
			int total = 0;
			for (const SharedImageSet* s : sets)
				total += s->get(i)->descriptor().channels;
			auto f = frameLike(*first.get(i), total);
			int at = 0;
			for (const SharedImageSet* s : sets)
			{
				const int c = s->get(i)->descriptor().channels;
				copyChannels(*s->get(i)->mem(), 0, *f->mem(), at, c);
				at += c;
			}
			out->add(f);
		}
		out->setSelection(first.selection());
		return out;
	}

	std::optional<OwningDataList> AlgorithmUtils::executeBatchedChannels(const SharedImageSet& set, const BatchFunction& perBatch,
	                                                                     int maxChannels)
	{
		// A maxChannels below 1 would keep the batch loop from advancing, and calling an empty
		// function would throw.
		if (!perBatch || set.empty() || maxChannels < 1)
			return std::nullopt;
		const int channels = set.get(0)->descriptor().channels;
		for (const auto& img : set.images())
			if (img->descriptor().channels != channels)
			{
				QV_LOG_ERROR("AlgorithmUtils", "Cannot batch the channels of frames with different channel counts.");
				return std::nullopt;
			}

		if (channels <= maxChannels)
		{
			// One batch: a set sharing the frames, so nothing is copied.
			auto view = set.clone(SharedImageSet::CloneWithoutFrames);
			// A callback that modifies its batch therefore modifies the caller's frames here; the
			// batches further down are copies.
			for (const auto& img : set.images())
				view->add(img);
			view->setSelection(set.selection());
			return perBatch(*view);
		}

		std::vector<std::unique_ptr<SharedImageSet>> results;
		OwningDataList rest;
		// Ten channels with maxChannels = 4 give batches at 0, 4 and 8 with 4, 4 and 2 channels.
		for (int c0 = 0; c0 < channels; c0 += maxChannels)
		{
			// The batch lives for this iteration only, so the callback's output must not refer to
			// it.
			auto batch = extractChannels(set, c0, std::min(maxChannels, channels - c0));
			std::optional<OwningDataList> out = perBatch(*batch);
			if (!out)
				return std::nullopt;
			auto img = out->extractFirstImage();
			if (!img)
				return std::nullopt;
			// Further outputs are kept from the first batch only, after its image set has been
			// taken out; those of later batches are dropped.
			results.push_back(std::move(img));
			if (c0 == 0)
				rest = std::move(*out);
		}
		// These pointers are borrowed; `results` must stay alive until the join is done.
		std::vector<const SharedImageSet*> parts;
		for (const auto& r : results)
			parts.push_back(r.get());
		auto joined = concatenateChannels(parts);
		if (!joined)
		{
			QV_LOG_ERROR("AlgorithmUtils", "The results of the channel batches do not fit together.");
			return std::nullopt;
		}
		OwningDataList list;
		list.add(std::move(joined));
		list.add(std::move(rest));
		return list;
	}
} // namespace Quorvane
