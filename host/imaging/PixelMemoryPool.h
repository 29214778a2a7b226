#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

namespace Quorvane
{
	/// Where large pixel buffers come from. They are mapped on 2 MiB boundaries with transparent huge pages
	/// asked for, and a freed buffer is kept in a small cache keyed by its mapped length, so that a loop that
	/// makes and drops volumes of one size takes its buffers back instead of paying fresh page faults and
	/// the kernel's page zeroing every time. Buffers below `kMinimumBytes` are left to malloc.
	///
	/// Thread-safe. The cache holds at most a few blocks and bytes (setCapacity); beyond that the oldest
	/// freed block is unmapped first.
	class PixelMemoryPool
	{
	public:
		static constexpr size_t kMinimumBytes = size_t(2) << 20;

		struct Statistics
		{
			uint64_t mapped = 0; ///< buffers that had to be mapped anew
			uint64_t reused = 0; ///< buffers taken from the cache
			size_t cachedBlocks = 0;
			size_t cachedBytes = 0;
		};

		static PixelMemoryPool& instance();

		/// A buffer of at least `bytes`; `mappedBytes` receives the length to give back to release().
		/// Zeroed when asked (fresh mappings are zero anyway); otherwise a reused buffer keeps old contents.
		/// Throws std::bad_alloc when memory is short.
		void* allocate(size_t bytes, bool zeroed, size_t& mappedBytes);
		/// Takes a buffer of allocate() back into the cache, or unmaps it when the cache is full.
		void release(void* data, size_t mappedBytes);

		/// At most `blocks` buffers and `bytes` in the cache; a smaller limit unmaps the oldest at once.
		void setCapacity(size_t blocks, size_t bytes);
		/// Unmaps every cached buffer.
		void trim();
		Statistics statistics() const;

	private:
		PixelMemoryPool() = default;
		/// Unmaps the oldest cached buffers until the cache is within its limits; called with the lock held.
		void shrinkLocked(std::vector<std::pair<void*, size_t>>& unmap);

		struct Block
		{
			void* data;
			size_t length;
		};

		mutable std::mutex m_mutex;
		std::vector<Block> m_cache; ///< oldest first
		size_t m_cachedBytes = 0;
		size_t m_maxBlocks = 8;
		size_t m_maxBytes = size_t(1) << 30;
		Statistics m_stats;
	};
} // namespace Quorvane
