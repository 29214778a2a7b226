#pragma once

#include "host/core/ByteBuffer.h"
#include "host/imaging/ImageDescriptor.h"
#include "ml/loaders/CachingDataLoader.h"

#include <deque>
#include <future>
#include <map>

namespace Quorvane::ML
{
	/// Keeps every item of a finite source in memory, so that the stages below run once and later epochs are
	/// served from memory. Fills at construction ("lazy" false) or during the first epoch, which then passes the
	/// source's items through while caching copies. Cached images can keep only their CPU copy
	/// ("make_exclusive_cpu") and have their pixels compressed with zstd ("compression_level" 1 to 20, 0 off);
	/// later epochs can come in a new random order each ("shuffle"), and with make_exclusive_cpu the next
	/// "num_threads" items are copied and decompressed on their own threads.
	///
	/// The consumer always receives the source's own item (first, lazy epoch) or a fresh deep copy of a cached
	/// one, never a cached item itself.
	///
	/// Keys: "lazy" (deprecated "greedy", the opposite), "make_exclusive_cpu", "compression_level", "shuffle",
	/// "num_threads" (at least 1).
	class CacheDataLoader : public CachingDataLoader
	{
	public:
		/// The pixels of one cached image: the descriptor of its CPU buffer and one zstd frame of that buffer.
		struct CompressedImageData
		{
			ImageDescriptor descriptor;
			ByteBuffer data;
		};
		/// Per image field, one entry per image of its set, in set order.
		using CompressedImages = std::map<std::string, std::vector<CompressedImageData>>;

		/// The factory's constructor.
		CacheDataLoader(std::vector<std::unique_ptr<DataLoader>> sources, const Properties& properties);
		CacheDataLoader(std::unique_ptr<DataLoader> source, bool makeExclusiveCpu = true, bool lazy = true, int compressionLevel = 0,
		                bool shuffle = false, int numThreads = 1, bool verbose = false);
		/// Waits for the items being prepared; their failures stay here.
		~CacheDataLoader() override;

		/// Also "greedy"; clamps the compression level to 0..20 and refuses a num_threads below 1.
		void configure(const Properties* p) override;

		std::optional<DataItem> next() override;
		/// Rewinds (and with shuffle draws a new order); an incomplete first pass is dropped and starts again.
		void reset() override;
		/// Re-initialises the source and fills the cache anew.
		void reinit() override;

		/// Reads the whole loader into the cache; on failure the cache is emptied (memory exhaustion is reported
		/// as DataLoaderException "Out of memory").
		void cacheLoader(DataLoader* loader);
		/// Prepares an item (CPU only, compressed) and appends it.
		void cacheItem(DataItem&& item);
		/// Compresses the item's image pixels and leaves small placeholders in their place. The item is changed
		/// only when every image was compressed.
		CompressedImages compressItem(DataItem& item);
		/// Restores the pixels of a copy of a cached item.
		void uncompressItem(DataItem& item, const CompressedImages& images) const;
		void clearCache();

		size_t numCachedItems() const { return m_items.size(); }
		const DataItem& cachedItem(size_t index) const { return m_items.at(index); }
		/// Bytes of all compressed image buffers, and of their zstd frames.
		uint64_t uncompressedBytes() const { return m_uncompressedBytes; }
		uint64_t compressedBytes() const { return m_compressedBytes; }
		int compressionLevel() const { return m_compressionLevel.value(); }
		bool lazy() const { return m_lazy.value(); }

	private:
		uint64_t cachedCount() const override { return m_items.size(); }
		void checkSettings();
		void finishConstruction();
		/// A deep copy of the cached item with its pixels restored.
		DataItem prepare(size_t index) const;
		void discardPending();

		AdvancedParameter<bool, DataLoader> m_lazy{"lazy", true, this, ParamRequired::No};
		AdvancedParameter<bool, DataLoader> m_makeExclusiveCpu{"make_exclusive_cpu", true, this, ParamRequired::No};
		AdvancedParameter<int, DataLoader> m_compressionLevel{"compression_level", 0, this, ParamRequired::No};
		AdvancedParameter<bool, DataLoader> m_shuffle{"shuffle", false, this, ParamRequired::No};
		AdvancedParameter<int, DataLoader> m_numThreads{"num_threads", 1, this, ParamRequired::No};
		std::vector<DataItem> m_items;
		uint64_t m_uncompressedBytes = 0;
		uint64_t m_compressedBytes = 0;
		ByteBuffer m_scratch;
		std::vector<CompressedImages> m_compressed;
		std::deque<std::future<DataItem>> m_pending;
	};
} // namespace Quorvane::ML
