#include "host/imaging/MemImage.h"

#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <stdexcept>

#include <sys/mman.h>

namespace Quorvane
{
	MemImage::MemImage(const ImageDescriptor& d)
	    : m_desc(d)
	{
		if (!d.isValid())
			throw std::invalid_argument("MemImage: invalid image descriptor");
		// Guard the size product against 64-bit overflow before allocating.
		const uint64_t limit = std::numeric_limits<size_t>::max() / 2;
		uint64_t n = d.typeSize();
		for (uint64_t f : {uint64_t(d.width), uint64_t(d.height), uint64_t(d.slices), uint64_t(d.channels)})
		{
			if (n > limit / f)
				throw std::bad_alloc();
			n *= f;
		}
		m_data = allocateZeroed(static_cast<size_t>(n), m_mappedBytes);
	}

	MemImage::~MemImage()
	{
		if (m_mappedBytes)
			munmap(m_data, m_mappedBytes);
		else
			std::free(m_data);
	}

	void* MemImage::allocateZeroed(size_t bytes, size_t& mappedBytes)
	{
		// Both ways hand out lazily zeroed pages, so zero-filled images cost nothing until written. Large
		// buffers are mapped on 2 MiB boundaries and asked for transparent huge pages: the first write to a
		// big output then takes one page fault per 2 MiB instead of one per 4 KiB.
		constexpr size_t huge = size_t(2) << 20;
		mappedBytes = 0;
		if (bytes >= 2 * huge)
		{
			const size_t len = (bytes + huge - 1) / huge * huge;
			void* raw = mmap(nullptr, len + huge, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
			if (raw != MAP_FAILED)
			{
				auto* base = static_cast<char*>(raw);
				char* aligned = reinterpret_cast<char*>((reinterpret_cast<uintptr_t>(base) + huge - 1) / huge * huge);
				// Return the slack before and after the aligned range.
				if (aligned > base)
					munmap(base, size_t(aligned - base));
				const size_t tail = size_t(base + len + huge - (aligned + len));
				if (tail)
					munmap(aligned + len, tail);
#ifdef MADV_HUGEPAGE
				madvise(aligned, len, MADV_HUGEPAGE);
#endif
				mappedBytes = len;
				return aligned;
			}
		}
		void* p = std::calloc(bytes, 1);
		if (!p)
			throw std::bad_alloc();
		return p;
	}

	std::unique_ptr<MemImage> MemImage::create(const ImageDescriptor& d)
	{
		return dispatchPixelType(d.pixelType,
		                         [&](auto v) -> std::unique_ptr<MemImage>
		                         {
			                         using T = decltype(v);
			                         return std::make_unique<TypedImage<T>>(d);
		                         });
	}

	void MemImage::setDescriptor(const ImageDescriptor& d)
	{
		if (!d.isPixelBufferCompatible(m_desc))
			throw std::invalid_argument("MemImage::setDescriptor: the new descriptor changes the buffer layout");
		m_desc = d;
	}

	std::unique_ptr<MemImage> MemImage::clone() const
	{
		auto c = create(m_desc);
		std::memcpy(c->data(), m_data, static_cast<size_t>(byteSize()));
		return c;
	}

	void MemImage::zeros()
	{
		std::memset(m_data, 0, static_cast<size_t>(byteSize()));
	}
} // namespace Quorvane
