#include "host/imaging/MemImage.h"

#include "host/imaging/PixelMemoryPool.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <stdexcept>

namespace Quorvane
{
	MemImage::MemImage(const ImageDescriptor& d, Fill fill)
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
		const size_t bytes = static_cast<size_t>(n);
		const bool zeroed = fill == Fill::Zeros;
		if (bytes >= PixelMemoryPool::kMinimumBytes)
		{
			m_data = PixelMemoryPool::instance().allocate(bytes, zeroed, m_mappedBytes);
			return;
		}
		if (bytes >= SlabPool::kMinimumBytes)
		{
			m_data = SlabPool::instance().allocate(bytes, zeroed, m_mappedBytes);
			return;
		}
		// Small buffers: malloc keeps freed ones at hand itself.
		m_data = zeroed ? std::calloc(std::max<size_t>(bytes, 1), 1) : std::malloc(std::max<size_t>(bytes, 1));
		if (!m_data)
			throw std::bad_alloc();
	}

	MemImage::~MemImage()
	{
		// A pooled buffer's length tells its pool: a slab slot is always shorter than the large pool's minimum.
		if (m_mappedBytes >= PixelMemoryPool::kMinimumBytes)
			PixelMemoryPool::instance().release(m_data, m_mappedBytes);
		else if (m_mappedBytes)
			SlabPool::instance().release(m_data, m_mappedBytes);
		else
			std::free(m_data);
	}

	std::unique_ptr<MemImage> MemImage::create(const ImageDescriptor& d, Fill fill)
	{
		return dispatchPixelType(d.pixelType,
		                         [&](auto v) -> std::unique_ptr<MemImage>
		                         {
			                         using T = decltype(v);
			                         return std::make_unique<TypedImage<T>>(d, fill);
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
		auto c = create(m_desc, Fill::Uninitialized);
		std::memcpy(c->data(), m_data, static_cast<size_t>(byteSize()));
		return c;
	}

	void MemImage::zeros()
	{
		std::memset(m_data, 0, static_cast<size_t>(byteSize()));
	}
} // namespace Quorvane
