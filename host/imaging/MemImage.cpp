/*
 * Allocates, hands over and frees the pixel buffers of images in CPU memory. allocatePixels picks
 * one of three sources by size, and the length it reports in mappedBytes later tells the
 * destructor where the buffer must go back. The factories dispatch on the pixel type, so that the
 * object made is the TypedImage the static casts in typed() rely on.
 */
#include "host/imaging/MemImage.h"

#include "host/imaging/ImageAllocation.h"
#include "host/imaging/PixelMemoryPool.h"

#include <fmt/core.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <stdexcept>

namespace Quorvane
{
	namespace
	{
		// The malloc path leaves mappedBytes untouched, so the caller must pass it in as 0; that 0
		// later selects std::free. The larger threshold has to be tested first, or the slab pool
		// would receive the big requests too.
		void* allocatePixels(size_t bytes, bool zeroed, size_t& mappedBytes)
		{
			if (bytes >= PixelMemoryPool::kMinimumBytes)
				return PixelMemoryPool::instance().allocate(bytes, zeroed, mappedBytes);
			if (bytes >= SlabPool::kMinimumBytes)
				return SlabPool::instance().allocate(bytes, zeroed, mappedBytes);
			// Small buffers: malloc keeps freed ones at hand itself.
			void* data = zeroed ? std::calloc(std::max<size_t>(bytes, 1), 1) : std::malloc(std::max<size_t>(bytes, 1));
			// A request for 0 bytes was raised to 1 above, because malloc(0) may return null and
			// would then pass for exhausted memory.
			if (!data)
				throw std::bad_alloc();
			return data;
		}
	} // namespace

	// The room is rounded up to whole blocks of 64 bytes: 0 stays 0, 1 becomes 64 and 100 becomes
	// 128.
	MemImage::MemImage(const ImageDescriptor& d, Fill fill, size_t roomBefore)
	    : m_desc(d)
	    , m_roomBefore((roomBefore + 63) / 64 * 64)
	{
		if (!d.isValid())
			throw std::invalid_argument("MemImage: invalid image descriptor");
		const size_t bytes = static_cast<size_t>(checkedImageBytes(d));
		try
		{
			// Compared by subtraction because the sum itself could wrap around and lead to a
			// buffer that is far too small. The exception is turned into an ImageAllocationError
			// below, like a failed allocation.
			if (m_roomBefore > std::numeric_limits<size_t>::max() - bytes)
				throw std::bad_alloc();
			m_data = static_cast<uint8_t*>(allocatePixels(m_roomBefore + bytes, fill == Fill::Zeros, m_mappedBytes)) + m_roomBefore;
		}
		catch (const std::bad_alloc&)
		{
			throw ImageAllocationError(fmt::format("Cannot allocate an image of {}: {} bytes, out of memory", describeImageSize(d), bytes));
		}
	}

	MemImage::MemImage(const ImageDescriptor& d, Adopt adopt)
	    : m_desc(d)
	    , m_data(adopt.from.m_data)
	    , m_mappedBytes(adopt.from.m_mappedBytes)
	    , m_roomBefore(adopt.from.m_roomBefore)
	{
		// The buffer must have one owner. With all three fields cleared, the source's destructor
		// ends in std::free(nullptr); a length left behind would make it release a null buffer to
		// a pool.
		adopt.from.m_data = nullptr;
		adopt.from.m_mappedBytes = 0;
		adopt.from.m_roomBefore = 0;
	}

	MemImage::~MemImage()
	{
		// Pools and free need the address that was allocated, which lies m_roomBefore bytes ahead
		// of the pixels.
		void* buffer = m_data ? static_cast<uint8_t*>(m_data) - m_roomBefore : nullptr;
		// A pooled buffer's length tells its pool: a slab slot is always shorter than the large pool's minimum.
		if (m_mappedBytes >= PixelMemoryPool::kMinimumBytes)
			PixelMemoryPool::instance().release(buffer, m_mappedBytes);
		else if (m_mappedBytes)
			SlabPool::instance().release(buffer, m_mappedBytes);
		else
			std::free(buffer);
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

	std::unique_ptr<MemImage> MemImage::createWithRoomBefore(const ImageDescriptor& d, size_t roomBefore)
	{
		return dispatchPixelType(d.pixelType,
		                         [&](auto v) -> std::unique_ptr<MemImage>
		                         {
			                         using T = decltype(v);
			                         return std::make_unique<TypedImage<T>>(d, Fill::Uninitialized, roomBefore);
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
		// The copy gets no room before its pixels, even if this image has some. It can start
		// uninitialised since every pixel byte is overwritten next.
		auto c = create(m_desc, Fill::Uninitialized);
		copyPixelBytes(c->data(), m_data, static_cast<size_t>(byteSize()));
		return c;
	}

	std::unique_ptr<MemImage> MemImage::retyped(std::unique_ptr<MemImage> image, const ImageDescriptor& d)
	{
		const ImageDescriptor& own = image->descriptor();
		// The image was passed by value, so when this throws it is destroyed along with its
		// pixels.
		if (!d.isValid() || d.dimensions() != own.dimensions() || d.channels != own.channels || d.typeSize() != own.typeSize())
			throw std::invalid_argument("MemImage::retyped: the new descriptor changes the buffer layout");
		return dispatchPixelType(d.pixelType,
		                         [&](auto v) -> std::unique_ptr<MemImage>
		                         {
			                         using T = decltype(v);
			                         return std::unique_ptr<MemImage>(new TypedImage<T>(d, Adopt{*image}));
		                         });
	}

	void MemImage::zeros()
	{
		std::memset(m_data, 0, static_cast<size_t>(byteSize()));
	}
} // namespace Quorvane
