#include "host/imaging/PixelMemoryPool.h"

#include <omp.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>

#include <sys/mman.h>

namespace Quorvane
{
	namespace
	{
		constexpr size_t kHugePage = size_t(2) << 20;

		void* mapAligned(size_t length)
		{
			// Over-map by one huge page, then return the slack before and after the aligned range.
			void* raw = mmap(nullptr, length + kHugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
			if (raw == MAP_FAILED)
				throw std::bad_alloc();
			auto* base = static_cast<char*>(raw);
			char* aligned = reinterpret_cast<char*>((reinterpret_cast<uintptr_t>(base) + kHugePage - 1) / kHugePage * kHugePage);
			if (aligned > base)
				munmap(base, size_t(aligned - base));
			const size_t tail = size_t(base + length + kHugePage - (aligned + length));
			if (tail)
				munmap(aligned + length, tail);
#ifdef MADV_HUGEPAGE
			madvise(aligned, length, MADV_HUGEPAGE);
#endif
			return aligned;
		}

		/// Calls f(offset, length) for the chunks of a buffer: by several threads for a large one, unless the caller
		/// runs in a parallel region already.
		template <typename F> void inChunks(size_t bytes, size_t chunk, F&& f)
		{
			const int64_t chunks = int64_t((bytes + chunk - 1) / chunk);
#pragma omp parallel for schedule(static) if (chunks >= 8 && !omp_in_parallel())
			for (int64_t c = 0; c < chunks; ++c)
			{
				const size_t from = size_t(c) * chunk;
				f(from, std::min(chunk, bytes - from));
			}
		}

		void zeroFill(void* data, size_t bytes)
		{
			auto* p = static_cast<char*>(data);
			inChunks(bytes, size_t(8) << 20, [p](size_t from, size_t n) { std::memset(p + from, 0, n); });
		}
	} // namespace

	void copyPixelBytes(void* to, const void* from, size_t bytes)
	{
		auto* t = static_cast<char*>(to);
		const auto* f = static_cast<const char*>(from);
		inChunks(bytes, size_t(1) << 20, [t, f](size_t offset, size_t n) { std::memcpy(t + offset, f + offset, n); });
	}

	PixelMemoryPool& PixelMemoryPool::instance()
	{
		static PixelMemoryPool* pool = new PixelMemoryPool(); // never destroyed: images may outlive static destruction
		return *pool;
	}

	void* PixelMemoryPool::allocate(size_t bytes, bool zeroed, size_t& mappedBytes)
	{
		const size_t length = (bytes + kHugePage - 1) / kHugePage * kHugePage;
		if (length < bytes)
			throw std::bad_alloc();
		void* reused = nullptr;
		Block tail{nullptr, 0};
		{
			std::lock_guard<std::mutex> lock(m_mutex);
			// The most recently freed block of the length (its pages are the likeliest to be in the cache), else the
			// shortest longer one: blocks of sizes that do not come again (crops of each item's own size) serve the
			// next buffers instead of waiting in the cache, and their tails go back to the system.
			size_t best = m_cache.size();
			for (size_t i = m_cache.size(); i-- > 0;)
			{
				if (m_cache[i].length == length)
				{
					best = i;
					break;
				}
				if (m_cache[i].length > length && (best == m_cache.size() || m_cache[i].length < m_cache[best].length))
					best = i;
			}
			if (best < m_cache.size())
			{
				const Block block = m_cache[best];
				m_cache.erase(m_cache.begin() + std::ptrdiff_t(best));
				m_cachedBytes -= block.length;
				reused = block.data;
				tail = {static_cast<char*>(block.data) + length, block.length - length};
				++m_stats.reused;
			}
			else
				++m_stats.mapped;
		}
		mappedBytes = length;
		if (!reused)
			return mapAligned(length); // fresh anonymous pages read as zero
		// Lengths are whole huge pages, so the tail starts on a page of its own.
		if (tail.length)
			munmap(tail.data, tail.length);
		if (zeroed)
			zeroFill(reused, bytes);
		return reused;
	}

	void PixelMemoryPool::release(void* data, size_t mappedBytes)
	{
		if (!data)
			return;
		std::vector<std::pair<void*, size_t>> unmap;
		{
			std::lock_guard<std::mutex> lock(m_mutex);
			if (m_maxBlocks > 0 && mappedBytes <= m_maxBytes)
			{
				m_cache.push_back({data, mappedBytes});
				m_cachedBytes += mappedBytes;
				shrinkLocked(unmap);
			}
			else
				unmap.emplace_back(data, mappedBytes);
		}
		// Unmapping outside the lock keeps other threads' allocations moving.
		for (const auto& [p, n] : unmap)
			munmap(p, n);
	}

	void PixelMemoryPool::shrinkLocked(std::vector<std::pair<void*, size_t>>& unmap)
	{
		size_t drop = 0;
		while (drop < m_cache.size() && (m_cache.size() - drop > m_maxBlocks || m_cachedBytes > m_maxBytes))
		{
			unmap.emplace_back(m_cache[drop].data, m_cache[drop].length);
			m_cachedBytes -= m_cache[drop].length;
			++drop;
		}
		m_cache.erase(m_cache.begin(), m_cache.begin() + std::ptrdiff_t(drop));
	}

	void PixelMemoryPool::setCapacity(size_t blocks, size_t bytes)
	{
		std::vector<std::pair<void*, size_t>> unmap;
		{
			std::lock_guard<std::mutex> lock(m_mutex);
			m_maxBlocks = blocks;
			m_maxBytes = bytes;
			shrinkLocked(unmap);
		}
		for (const auto& [p, n] : unmap)
			munmap(p, n);
	}

	void PixelMemoryPool::trim()
	{
		std::vector<Block> blocks;
		{
			std::lock_guard<std::mutex> lock(m_mutex);
			blocks.swap(m_cache);
			m_cachedBytes = 0;
		}
		for (const Block& b : blocks)
			munmap(b.data, b.length);
	}

	PixelMemoryPool::Statistics PixelMemoryPool::statistics() const
	{
		std::lock_guard<std::mutex> lock(m_mutex);
		Statistics s = m_stats;
		s.cachedBlocks = m_cache.size();
		s.cachedBytes = m_cachedBytes;
		return s;
	}

	SlabPool& SlabPool::instance()
	{
		static SlabPool* pool = new SlabPool(); // never destroyed: images may outlive static destruction
		return *pool;
	}

	uint32_t SlabPool::allSlots(size_t slotBytes)
	{
		return (uint32_t(1) << (kHugePage / slotBytes)) - 1;
	}

	void* SlabPool::allocate(size_t bytes, bool zeroed, size_t& slotBytes)
	{
		// Sizes in steps of 64 KiB: a 2 MiB block holds 1 to 16 slots.
		constexpr size_t step = size_t(64) << 10;
		slotBytes = std::max(kMinimumBytes, (bytes + step - 1) / step * step);
		if (bytes == 0 || slotBytes >= kHugePage)
			throw std::bad_alloc();
		const uint32_t all = allSlots(slotBytes);
		uintptr_t base = 0;
		bool clear = false;
		{
			std::lock_guard<std::mutex> lock(m_mutex);
			std::vector<uintptr_t>& open = m_open[slotBytes];
			if (open.empty())
			{
				if (!m_empty.empty())
				{
					// A cached block takes the new size; what it held before counts as written.
					base = m_empty.back();
					m_empty.pop_back();
					m_blocks[base] = Block{slotBytes, 0, ~uint32_t(0)};
				}
				else
				{
					base = reinterpret_cast<uintptr_t>(mapAligned(kHugePage));
					m_blocks[base] = Block{slotBytes, 0, 0};
					++m_mappedBlocks;
				}
				open.push_back(base);
			}
			base = open.back();
			Block& block = m_blocks[base];
			const uint32_t free = all & ~block.used;
			const int slot = __builtin_ctz(free);
			const uint32_t bit = uint32_t(1) << slot;
			block.used |= bit;
			clear = zeroed && (block.touched & bit);
			block.touched |= bit;
			if (block.used == all)
				open.pop_back();
			base += size_t(slot) * slotBytes;
		}
		void* data = reinterpret_cast<void*>(base);
		if (clear)
			std::memset(data, 0, slotBytes);
		return data;
	}

	void SlabPool::release(void* data, size_t slotBytes)
	{
		if (!data)
			return;
		const uintptr_t address = reinterpret_cast<uintptr_t>(data);
		const uintptr_t base = address / kHugePage * kHugePage;
		void* unmap = nullptr;
		{
			std::lock_guard<std::mutex> lock(m_mutex);
			const auto it = m_blocks.find(base);
			if (it == m_blocks.end() || it->second.slotBytes != slotBytes)
				return;
			Block& block = it->second;
			const uint32_t all = allSlots(slotBytes);
			const bool wasFull = block.used == all;
			block.used &= ~(uint32_t(1) << ((address - base) / slotBytes));
			std::vector<uintptr_t>& open = m_open[slotBytes];
			if (wasFull)
				open.push_back(base);
			if (block.used == 0)
			{
				open.erase(std::find(open.begin(), open.end(), base));
				if (m_empty.size() < kCachedBlocks)
					m_empty.push_back(base);
				else
				{
					m_blocks.erase(it);
					unmap = reinterpret_cast<void*>(base);
				}
			}
		}
		if (unmap)
			munmap(unmap, kHugePage);
	}

	SlabPool::Statistics SlabPool::statistics() const
	{
		std::lock_guard<std::mutex> lock(m_mutex);
		Statistics s;
		s.mappedBlocks = m_mappedBlocks;
		s.blocks = m_blocks.size();
		for (const auto& [base, block] : m_blocks)
			s.usedSlots += size_t(__builtin_popcount(block.used));
		return s;
	}
} // namespace Quorvane
