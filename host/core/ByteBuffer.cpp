/*
 * Copies bytes into owned buffers: views and strings go through copyFrom, which appends to an
 * empty buffer.
 */
#include "host/core/ByteBuffer.h"

#include <cstring>

namespace Quorvane
{
	ByteBuffer ByteBufferView::copy() const
	{
		return ByteBuffer::copyFrom(data, size);
	}

	ByteBuffer ByteBuffer::copyFrom(const void* data, size_t size)
	{
		ByteBuffer result;
		result.append(data, size);
		return result;
	}

	ByteBuffer ByteBuffer::fromString(std::string_view text)
	{
		return copyFrom(text.data(), text.size());
	}

	void ByteBuffer::append(const void* data, size_t size)
	{
		// An empty source may come with a null pointer, which memcpy must not get even for zero
		// bytes.
		if (size == 0)
			return;
		const size_t old = m_bytes.size();
		m_bytes.resize(old + size);
		std::memcpy(m_bytes.data() + old, data, size);
	}
}
