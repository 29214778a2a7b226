/*
 * Keeps the items of a finite source in memory and serves them again from there. A greedy loader
 * fills the cache on construction, a lazy one while items pass through next(). cacheItem() stores
 * an item, optionally with its pixels swapped for zstd frames; prepare() clones a stored item and
 * restores the pixels. Prepared copies queue in m_pending and leave it oldest first. Worker tasks
 * read m_items and m_compressed, so discardPending() must run before either is cleared or
 * destroyed.
 */
#include "ml/loaders/CacheDataLoader.h"

#include "host/core/Log.h"
#include "host/core/Properties.h"
#include "host/core/Timer.h"
#include "host/imaging/SharedImageSet.h"
#include "ml/elements/ImageElement.h"

#include <zstd.h>

#include <algorithm>
#include <numeric>
#include <unordered_map>
#include <unordered_set>

namespace Quorvane::ML
{
	namespace
	{
		const char* const kCacheDataLoaderCategory = "ML.CacheDataLoader";
		const char* const InfiniteError = "Cannot use the memory cache on a dataset with an infinite size";

		// Owns a zstd context and frees it on every way out, a thrown error included. A null
		// context means zstd could not create one and becomes std::bad_alloc, which cacheLoader()
		// reports as "Out of memory". Copying is disabled because two owners would free the same
		// context.
		template <typename Context, size_t (*Free)(Context*)> struct ZstdContext
		{
			explicit ZstdContext(Context* c)
			    : context(c)
			{
				if (!context)
					throw std::bad_alloc();
			}
			~ZstdContext() { Free(context); }
			ZstdContext(const ZstdContext&) = delete;
			ZstdContext& operator=(const ZstdContext&) = delete;
			Context* context;
		};
		using CompressionContext = ZstdContext<ZSTD_CCtx, &ZSTD_freeCCtx>;
		using DecompressionContext = ZstdContext<ZSTD_DCtx, &ZSTD_freeDCtx>;

		/// The distinct image elements of an item (an element shared by two fields counts once), in field order.
		std::vector<std::pair<std::string, ImageElement*>> imageFields(DataItem& item)
		{
			// An element held under two names is listed under both, so the compressing and
			// restoring code meets every field name; cacheItem() skips the repeats itself. The
			// pointers are borrowed from the item.
			std::vector<std::pair<std::string, ImageElement*>> fields;
			for (const auto& [name, element] : item.elements())
				if (auto* image = dynamic_cast<ImageElement*>(element.get()))
					fields.emplace_back(name, image);
			return fields;
		}
	} // namespace

	CacheDataLoader::CacheDataLoader(std::vector<std::unique_ptr<DataLoader>> sources, const Properties& properties)
	    : CachingDataLoader("CacheDataLoader", std::move(sources), InfiniteError)
	{
		configure(&properties);
		finishConstruction();
	}

	CacheDataLoader::CacheDataLoader(std::unique_ptr<DataLoader> source, bool makeExclusiveCpu, bool lazy, int compressionLevel,
	                                 bool shuffle, int numThreads, bool verbose)
	    : CachingDataLoader("CacheDataLoader", std::move(source), verbose, InfiniteError)
	{
		m_makeExclusiveCpu.setValue(makeExclusiveCpu);
		m_lazy.setValue(lazy);
		m_compressionLevel.setValue(compressionLevel);
		m_shuffle.setValue(shuffle);
		m_numThreads.setValue(numThreads);
		checkSettings();
		finishConstruction();
	}

	CacheDataLoader::~CacheDataLoader()
	{
		// Running tasks hold this and read the cached items, so they have to finish before the
		// members go.
		discardPending();
	}

	void CacheDataLoader::configure(const Properties* p)
	{
		DataLoader::configure(p);
		readGreedy(*p, m_lazy);
		checkSettings();
	}

	void CacheDataLoader::checkSettings()
	{
		// Level 0 turns compression off: a setting of -3 becomes 0 and stores plain items, 25
		// becomes 20.
		m_compressionLevel.setValue(std::clamp(m_compressionLevel.value(), 0, 20));
		// No thread would prepare anything, so every epoch served from memory would come out empty.
		if (m_numThreads.value() < 1)
			throw DataLoaderException("num_threads must be at least 1, got: " + std::to_string(m_numThreads.value()));
	}

	void CacheDataLoader::finishConstruction()
	{
		// Runs after the settings are final, because they decide how items are stored. A greedy
		// fill reads the whole source here, so its errors leave the constructor.
		if (!m_lazy.value())
			cacheLoader(singleUnderlyingLoader());
		setOwnCardinality(cardinality());
	}

	void CacheDataLoader::cacheLoader(DataLoader* loader)
	{
		requireFinite(*loader);
		// A fill that stops half-way leaves nothing behind, so the next attempt starts from the first item.
		const auto abandon = [&]
		{
			discardPending();
			m_cursor = 0;
			clearCache();
			try
			{
				loader->reset();
			}
			catch (const std::exception& e)
			{
				// Logged and not rethrown, so the caller gets the error that stopped the fill.
				QV_LOG_ERROR(kCacheDataLoaderCategory, "Could not reset the source after a failed fill: {}", e.what());
			}
		};
		try
		{
			cacheAll(*loader, [this](DataItem&& item) { cacheItem(std::move(item)); });
		}
		catch (const std::bad_alloc&)
		{
			abandon();
			throw DataLoaderException("Out of memory");
		}
		catch (...)
		{
			abandon();
			throw;
		}
		m_complete = true;
	}

	void CacheDataLoader::cacheItem(DataItem&& item)
	{
		// Images held only in CPU memory are the condition under which next() lets several worker
		// threads clone them.
		if (m_makeExclusiveCpu.value())
		{
			std::unordered_set<ImageElement*> seen;
			for (const auto& [name, element] : imageFields(item))
				if (seen.insert(element).second && element->sis())
					for (const auto& image : element->sis()->images())
						image->makeExclusive(SharedImage::CpuMemory);
		}
		if (m_compressionLevel.value() > 0)
		{
			// Compression comes first: if it throws, neither list has grown. m_compressed[i] must
			// belong to m_items[i], as prepare() reads both with one index.
			CompressedImages compressed = compressItem(item);
			m_compressed.push_back(std::move(compressed));
			if (Log::isAccepted(Log::Info, kCacheDataLoaderCategory) && m_uncompressedBytes > 0)
				Log::log(Log::Info, kCacheDataLoaderCategory,
				         "compression ratio: " + std::to_string(float(m_compressedBytes) / float(m_uncompressedBytes)));
		}
		m_items.push_back(std::move(item));
	}

	CacheDataLoader::CompressedImages CacheDataLoader::compressItem(DataItem& item)
	{
		CompressionContext context(ZSTD_createCCtx());
		CompressedImages result;
		// Images are swapped for placeholders only once every one is compressed, so a failure changes nothing;
		// an image met twice (a field shared by two names) is compressed once and listed twice.
		std::unordered_map<const SharedImage*, CompressedImageData*> done;
		std::vector<SharedImage*> compressedImages;
		uint64_t uncompressed = 0;
		uint64_t compressed = 0;
		const bool verbose = logsTimings(kCacheDataLoaderCategory);
		for (const auto& [name, element] : imageFields(item))
		{
			// The entry is made even for a field without an image set, because uncompressItem()
			// looks every image field up with at().
			std::vector<CompressedImageData>& entries = result[name];
			const std::shared_ptr<SharedImageSet> set = element->sis();
			if (!set)
				continue;
			// The map of finished images points into this vector, so it must not reallocate while
			// it fills; one reserved place per image ensures that.
			entries.reserve(set->images().size());
			for (const auto& image : set->images())
			{
				if (auto it = done.find(image.get()); it != done.end())
				{
					entries.push_back(*it->second);
					continue;
				}
				Timer timer;
				const MemImage* pixels = image->mem();
				const uint64_t bytes = pixels->byteSize();
				// The bound is the largest size zstd may need for this input, so the frame fits
				// the buffer. m_scratch only grows and is reused by every image, which is why two
				// items must not be compressed at the same time.
				const size_t bound = ZSTD_compressBound(size_t(bytes));
				if (ZSTD_isError(bound))
					throw DataLoaderException("Could not compress an image of field '" + name + "': " + ZSTD_getErrorName(bound));
				if (m_scratch.size() < bound)
					m_scratch = ByteBuffer(bound);
				if (verbose)
					Log::log(Log::Info, kCacheDataLoaderCategory,
					         "Starting compression of " + std::to_string(bytes) + " bytes with a buffer size of " +
					             std::to_string(m_scratch.size()));
				const size_t frame = ZSTD_compressCCtx(context.context, m_scratch.data(), m_scratch.size(), pixels->data(), size_t(bytes),
				                                       m_compressionLevel.value());
				if (ZSTD_isError(frame))
					throw DataLoaderException("Could not compress an image of field '" + name + "': " + ZSTD_getErrorName(frame));
				if (verbose)
					Log::log(Log::Info, kCacheDataLoaderCategory, "Compression done in " + timer.formatted());
				// Keeps just the bytes of the frame, not the whole scratch buffer, along with the
				// descriptor that the placeholder will no longer have.
				entries.push_back({pixels->descriptor(), ByteBuffer::copyFrom(m_scratch.data(), frame)});
				done[image.get()] = &entries.back();
				compressedImages.push_back(image.get());
				uncompressed += bytes;
				compressed += frame;
			}
		}
		// The placeholder keeps the pixel type but is only 2 by 2, so the deep copy in prepare()
		// costs little before the real pixels are restored.
		for (SharedImage* image : compressedImages)
			image->setMem(MemImage::create(ImageDescriptor(image->descriptor().pixelType, 2, 2)));
		m_uncompressedBytes += uncompressed;
		m_compressedBytes += compressed;
		return result;
	}

	void CacheDataLoader::uncompressItem(DataItem& item, const CompressedImages& images) const
	{
		// prepare() may run on several threads at once and a zstd context serves one operation at
		// a time, so each call makes its own.
		DecompressionContext context(ZSTD_createDCtx());
		const bool verbose = logsTimings(kCacheDataLoaderCategory);
		for (const auto& [name, element] : imageFields(item))
		{
			const std::vector<CompressedImageData>& entries = images.at(name);
			const std::shared_ptr<SharedImageSet> set = element->sis();
			if (!set)
				continue;
			if (set->images().size() != entries.size())
				throw DataLoaderException("The cached field '" + name + "' does not hold the images that were compressed");
			for (size_t i = 0; i < entries.size(); ++i)
			{
				Timer timer;
				if (verbose)
					Log::log(Log::Info, kCacheDataLoaderCategory, "Starting uncompression");
				const CompressedImageData& entry = entries[i];
				std::unique_ptr<MemImage> pixels = MemImage::create(entry.descriptor);
				const size_t bytes = size_t(pixels->byteSize());
				const size_t written = ZSTD_decompressDCtx(context.context, pixels->data(), bytes, entry.data.data(), entry.data.size());
				if (ZSTD_isError(written))
					throw DataLoaderException("Could not restore an image of field '" + name + "': " + ZSTD_getErrorName(written));
				// A frame can decode without error and still be shorter than the image, which
				// would leave the remaining bytes unset.
				if (written != bytes)
					throw DataLoaderException("Could not restore an image of field '" + name + "': " + std::to_string(written) + " of " +
					                          std::to_string(bytes) + " bytes");
				SharedImage& image = *set->images()[i];
				image.setMem(std::move(pixels));
				image.setDirtyMem();
				if (verbose)
					Log::log(Log::Info, kCacheDataLoaderCategory, "Uncompression done in " + timer.formatted());
			}
		}
	}

	DataItem CacheDataLoader::prepare(size_t index) const
	{
		// Pixels are restored into the copy, so the stored item keeps its placeholders and can be
		// served again in the next epoch.
		DataItem copy = m_items[index].clone(DataElement::CloneOptions::DeepCopy);
		if (m_compressionLevel.value() > 0)
			uncompressItem(copy, m_compressed[index]);
		return copy;
	}

	std::optional<DataItem> CacheDataLoader::next()
	{
		Timer timer;
		DataLoader* source = singleUnderlyingLoader();
		// reset() may clear the cache without refilling it; a greedy loader makes up for that
		// here.
		if (!m_lazy.value() && m_items.empty())
			cacheLoader(source);
		const std::optional<uint64_t> count = size();
		// Preparation runs ahead of delivery: the cursor can be at the end while prepared items
		// still wait, so the epoch is over only once m_pending is empty too.
		if (count && *count == m_cursor && m_pending.empty())
			return std::nullopt;

		std::optional<DataItem> result;
		if (m_cursor < m_items.size())
		{
			const size_t threads = size_t(m_numThreads.value());
			// Tops the queue up to num_threads. With 4 threads and plenty of items, the first call
			// starts 4 preparations and hands out the oldest; each later call starts 1 more.
			while (m_pending.size() < threads && m_cursor < m_items.size())
			{
				const size_t index = size_t(takeIndex(m_shuffle.value()));
				if (!m_makeExclusiveCpu.value() || threads == 1)
				{
					// One item per call on this thread: images that may have GPU copies stay with this thread.
					std::promise<DataItem> ready;
					try
					{
						ready.set_value(prepare(index));
					}
					catch (...)
					{
						// Stored in the future, so a failure surfaces from get() below just as one
						// from a worker thread does.
						ready.set_exception(std::current_exception());
					}
					m_pending.push_back(ready.get_future());
					break;
				}
				// The explicit policy makes the work start on its own thread; the default one may
				// defer it until get().
				m_pending.push_back(std::async(std::launch::async, [this, index] { return prepare(index); }));
			}
		}
		else if (m_pending.empty())
		{
			result = passThrough(
			    *source, timer, count, kCacheDataLoaderCategory, [this](DataItem&& item) { cacheItem(std::move(item)); }, [this] { clearCache(); });
		}
		if (!m_pending.empty())
		{
			std::future<DataItem> oldest = std::move(m_pending.front());
			// Removed before get(), which may throw: a failed item is then reported once and the
			// next call goes on with the one after it.
			m_pending.pop_front();
			result = oldest.get();
		}
		logNextTiming(kCacheDataLoaderCategory, timer);
		return result;
	}

	void CacheDataLoader::reset()
	{
		discardPending();
		rewind(m_shuffle.value(),
		       [this]
		       {
			       singleUnderlyingLoader()->reset();
			       clearCache();
		       });
	}

	// The cached items stem from the source as it was before its own reinit(), so they are
	// dropped. A greedy loader refills at once, a lazy one as next() is called.
	void CacheDataLoader::reinit()
	{
		discardPending();
		DataLoader* source = singleUnderlyingLoader();
		source->reinit();
		m_cursor = 0;
		m_passBroken = false;
		clearCache();
		if (!m_lazy.value())
			cacheLoader(source);
		setOwnCardinality(cardinality());
	}

	void CacheDataLoader::clearCache()
	{
		m_items.clear();
		m_compressed.clear();
		// The order belongs to the items it was drawn for.
		m_permutation.clear();
		m_complete = false;
		m_uncompressedBytes = 0;
		m_compressedBytes = 0;
		QV_LOG_DEBUG(kCacheDataLoaderCategory, "Cache cleared");
	}

	void CacheDataLoader::discardPending()
	{
		// Oldest first; a failed preparation is dropped with its future.
		while (!m_pending.empty())
		{
			// Unlike get(), wait() does not rethrow what the task threw, so the destructor can go
			// through this too.
			m_pending.front().wait();
			m_pending.pop_front();
		}
	}
} // namespace Quorvane::ML
