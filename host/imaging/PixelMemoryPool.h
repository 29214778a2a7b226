#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <new>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

namespace Quorvane
{
	/// Where large pixel buffers come from. They are mapped on 2 MiB boundaries with transparent huge pages
	/// asked for, and a freed buffer is kept in a small cache by its mapped length, so that a loop that
	/// makes and drops volumes of one size takes its buffers back instead of paying fresh page faults and
	/// the kernel's page zeroing every time. A request takes a cached block of its length, or else the shortest
	/// longer one, whose part beyond the request is unmapped. Buffers below `kMinimumBytes` are left to malloc.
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

	/// Where medium pixel buffers come from (`kMinimumBytes` up to the large pool's minimum, patch-sized images):
	/// slots of one size carved from 2 MiB blocks mapped with transparent huge pages asked for, so that thousands
	/// of such images cost a page fault per block rather than one per 4 KiB page. A freed slot serves the next
	/// buffer of its size; a block whose slots are all free is kept for any size, up to `kCachedBlocks`, then
	/// unmapped. Thread-safe.
	class SlabPool
	{
	public:
		static constexpr size_t kMinimumBytes = PixelMemoryPool::kMinimumBytes / 16;
		static constexpr size_t kCachedBlocks = 16;

		struct Statistics
		{
			uint64_t mappedBlocks = 0; ///< blocks that had to be mapped anew
			size_t blocks = 0;         ///< blocks held, in use or cached
			size_t usedSlots = 0;
		};

		static SlabPool& instance();

		/// A buffer of at least `bytes` (below PixelMemoryPool::kMinimumBytes); `slotBytes` receives the size to
		/// give back to release(). Zeroed when asked; otherwise a reused slot keeps old contents.
		void* allocate(size_t bytes, bool zeroed, size_t& slotBytes);
		void release(void* data, size_t slotBytes);
		Statistics statistics() const;

	private:
		SlabPool() = default;
		struct Block
		{
			size_t slotBytes = 0;
			uint32_t used = 0;    ///< bit per slot in use
			uint32_t touched = 0; ///< bit per slot written since the block was mapped (fresh pages read as zero)
		};
		/// The mask of a block's slots: at most 16 of kMinimumBytes or more.
		static uint32_t allSlots(size_t slotBytes);

		mutable std::mutex m_mutex;
		std::unordered_map<uintptr_t, Block> m_blocks;             ///< by base address
		std::unordered_map<size_t, std::vector<uintptr_t>> m_open; ///< blocks with a free slot, by slot size
		std::vector<uintptr_t> m_empty;                            ///< blocks without a slot in use
		uint64_t m_mappedBlocks = 0;
	};

	/// Copies `bytes` between two buffers that do not overlap, a large one by several threads (unless the caller runs
	/// in a parallel region already): one thread's copy stays far below the memory's bandwidth, and the fresh pages of
	/// a new buffer fault on the threads that write them. The bytes are those memcpy gives.
	void copyPixelBytes(void* to, const void* from, size_t bytes);

	/// A scratch array of trivially copyable elements whose large buffers come from the pixel memory pool
	/// (malloc below its minimum) and are never cleared: for work arrays that are written before they are read.
	/// Fresh 4 KiB pages cost a fault each and a std::vector clears them on one thread before any work starts;
	/// here they come as huge pages, first touched by the threads that fill them. Growing beyond the capacity
	/// drops the contents; shrinking keeps the buffer.
	template <typename T> class PooledArray
	{
		static_assert(std::is_trivially_copyable_v<T>, "pooled arrays hold plain values");

	public:
		PooledArray() = default;
		explicit PooledArray(size_t n) { resize(n); }
		PooledArray(const PooledArray&) = delete;
		PooledArray& operator=(const PooledArray&) = delete;
		PooledArray(PooledArray&& o) noexcept { swap(o); }
		PooledArray& operator=(PooledArray&& o) noexcept
		{
			PooledArray(std::move(o)).swap(*this);
			return *this;
		}
		~PooledArray() { free(); }

		void resize(size_t n)
		{
			if (n > m_capacity)
			{
				free();
				if (n > SIZE_MAX / sizeof(T))
					throw std::bad_alloc();
				const size_t bytes = n * sizeof(T);
				if (bytes >= PixelMemoryPool::kMinimumBytes)
					m_data = static_cast<T*>(PixelMemoryPool::instance().allocate(bytes, false, m_mapped));
				else if (!(m_data = static_cast<T*>(std::malloc(bytes))))
					throw std::bad_alloc();
				m_capacity = n;
			}
			m_size = n;
		}

		T* data() { return m_data; }
		const T* data() const { return m_data; }
		size_t size() const { return m_size; }
		bool empty() const { return m_size == 0; }
		T& operator[](size_t i) { return m_data[i]; }
		const T& operator[](size_t i) const { return m_data[i]; }
		T* begin() { return m_data; }
		T* end() { return m_data + m_size; }
		const T* begin() const { return m_data; }
		const T* end() const { return m_data + m_size; }
		T& back() { return m_data[m_size - 1]; }
		const T& back() const { return m_data[m_size - 1]; }

		void swap(PooledArray& o) noexcept
		{
			std::swap(m_data, o.m_data);
			std::swap(m_size, o.m_size);
			std::swap(m_capacity, o.m_capacity);
			std::swap(m_mapped, o.m_mapped);
		}

	private:
		void free()
		{
			if (m_mapped)
				PixelMemoryPool::instance().release(m_data, m_mapped);
			else
				std::free(m_data);
			m_data = nullptr;
			m_size = m_capacity = m_mapped = 0;
		}

		T* m_data = nullptr;
		size_t m_size = 0;
		size_t m_capacity = 0;
		size_t m_mapped = 0; ///< the pool's length of a pooled buffer, 0 for malloc
	};
} // namespace Quorvane
