/*
 * Decodes numbers, texts, blocks and nested property trees from bytes in memory or from a
 * ByteSource, with a bounds check before each read. A reader tracks a position inside its own
 * range; sub() and readSection() carve out readers for a part of it and move the parent past that
 * part. Readers over a ByteSource share one Source, and with it the read window and the buffers
 * behind the views handed out. Bad input ends in an Error exception that names the byte position.
 */
#include "host/imaging/io/ByteReader.h"

#include <fmt/core.h>

#include <algorithm>

namespace Quorvane
{
	namespace
	{
		// Property trees nest a few levels in practice; the limit keeps hostile nesting from exhausting the stack.
		constexpr int MaxPropertiesDepth = 128;
		// Smallest encoding of one parameter and of one child tree, to bound their counts by what remains.
		constexpr uint64_t MinParamBytes = 4 + 4 + 4 + 4 + 1 + 4;
		// An empty tree still takes 12 bytes: the length of its name, the parameter count and the
		// child count.
		constexpr uint64_t MinPropertiesBytes = 4 + 4 + 4;
	} // namespace

	/// The source of a reader that does not hold its bytes, shared by the readers of its sections.
	struct ByteReader::Source
	{
		// Numbers, texts and headers are read a few bytes at a time; a window turns them into few reads of the source.
		static constexpr size_t WindowBytes = size_t(64) << 10;

		std::shared_ptr<ByteSource> bytes;
		std::vector<uint8_t> window;
		uint64_t windowStart = 0;
		std::vector<std::unique_ptr<uint8_t[]>> kept; ///< the views handed out

		// Serves what it can from the window, then reads the rest directly or through a refilled
		// window. The caller must have checked that offset + n lies within the source. Since the
		// window changes here and is shared, readers of one source must not run on several threads
		// at once.
		void copy(uint64_t offset, uint8_t* out, size_t n)
		{
			if (offset >= windowStart && offset - windowStart < window.size())
			{
				const size_t k = std::min<uint64_t>(n, window.size() - (offset - windowStart));
				std::memcpy(out, window.data() + (offset - windowStart), k);
				out += k;
				offset += k;
				n -= k;
			}
			if (n == 0)
				return;
			// Requests of 32 KiB or more skip the window, which saves a second copy and leaves its
			// contents in place.
			if (n >= WindowBytes / 2)
			{
				bytes->read(offset, out, n);
				return;
			}
			// Near the end of the source the window is cut to the bytes left, which still covers n
			// because the range was checked.
			window.resize(static_cast<size_t>(std::min<uint64_t>(WindowBytes, bytes->size() - offset)));
			windowStart = offset;
			bytes->read(offset, window.data(), window.size());
			std::memcpy(out, window.data(), n);
		}

		// Each view gets a heap block of its own, so it stays valid while `kept` grows and for as
		// long as a reader shares this source. The memory is not released earlier, and an empty
		// view still gets a pointer that is not null.
		const uint8_t* keep(uint64_t offset, size_t n)
		{
			kept.push_back(std::make_unique<uint8_t[]>(std::max<size_t>(n, 1)));
			copy(offset, kept.back().get(), n);
			return kept.back().get();
		}
	};

	ByteReader::ByteReader(std::shared_ptr<ByteSource> source)
	    : ByteReader(source ? std::make_shared<Source>(Source{source, {}, 0, {}}) : nullptr, 0, source ? size_t(source->size()) : 0)
	{
	}

	// The base is where this reader starts in the source, while m_pos counts from 0 within it.
	// Without a source the size is forced to 0, so reads of one byte or more fail in require().
	ByteReader::ByteReader(std::shared_ptr<Source> source, uint64_t base, size_t size)
	    : m_source(std::move(source))
	    , m_base(base)
	    , m_size(m_source ? size : 0)
	{
	}

	// The offset is relative to this reader, so an error inside a section counts from the
	// section's start.
	void ByteReader::failAt(size_t offset, const std::string& what) const
	{
		throw Error(fmt::format("{} (at byte {} of {})", what, offset, m_size));
	}

	void ByteReader::require(uint64_t n) const
	{
		if (!canRead(n))
			fail(fmt::format("{} bytes requested but only {} left", n, remaining()));
	}

	// Leaves the position where it is, unlike readBytes().
	ByteBufferView ByteReader::rest() const
	{
		if (m_source)
			return {m_source->keep(m_base + m_pos, remaining()), remaining()};
		return {m_data + m_pos, remaining()};
	}

	ByteBufferView ByteReader::readBytes(uint64_t n)
	{
		require(n);
		ByteBufferView v{m_source ? m_source->keep(m_base + m_pos, static_cast<size_t>(n)) : m_data + m_pos, static_cast<size_t>(n)};
		m_pos += static_cast<size_t>(n);
		return v;
	}

	void ByteReader::readBytes(void* out, uint64_t n)
	{
		require(n);
		// The target of an empty read may be null, such as the data of an empty vector, and must
		// not reach memcpy.
		if (n == 0)
			return;
		if (m_source)
			m_source->copy(m_base + m_pos, static_cast<uint8_t*>(out), static_cast<size_t>(n));
		else
			std::memcpy(out, m_data + m_pos, static_cast<size_t>(n));
		m_pos += static_cast<size_t>(n);
	}

	std::vector<uint8_t> ByteReader::readBlob()
	{
		// Remembered so that the error points at the length field, not behind it. The length is
		// checked before the allocation, so a corrupt one cannot request a huge buffer.
		const size_t start = m_pos;
		const uint64_t n = read<uint64_t>();
		if (!canRead(n))
			failAt(start, fmt::format("a block of {} bytes does not fit in the {} bytes left", n, remaining()));
		std::vector<uint8_t> blob(static_cast<size_t>(n));
		readBytes(blob.data(), n);
		return blob;
	}

	std::string ByteReader::readString()
	{
		const size_t start = m_pos;
		const uint32_t n = read<uint32_t>();
		if (!canRead(n))
			failAt(start, fmt::format("a text of {} bytes does not fit in the {} bytes left", n, remaining()));
		std::string text(n, '\0');
		readBytes(text.data(), n);
		return text;
	}

	ByteReader ByteReader::sub(uint64_t n)
	{
		require(n);
		ByteReader section =
		    m_source ? ByteReader(m_source, m_base + m_pos, static_cast<size_t>(n)) : ByteReader(m_data + m_pos, static_cast<size_t>(n));
		// The parent skips the whole section now, so bytes the section's reader leaves unread do
		// not disturb what follows.
		m_pos += static_cast<size_t>(n);
		return section;
	}

	ByteReader ByteReader::readSection()
	{
		const size_t start = m_pos;
		const uint64_t n = read<uint64_t>();
		if (!canRead(n))
			failAt(start, fmt::format("a section of {} bytes does not fit in the {} bytes left", n, remaining()));
		return sub(n);
	}

	uint64_t ByteReader::readCount(uint64_t minBytesPerItem)
	{
		const size_t start = m_pos;
		const uint64_t n = read<uint64_t>();
		// Dividing avoids the overflow that n * minBytesPerItem could cause. With 100 bytes left
		// and 8 per item, at most 12 items pass; a minimum of 0 turns the check off.
		if (minBytesPerItem > 0 && n > remaining() / minBytesPerItem)
			failAt(start, fmt::format("a count of {} items does not fit in the {} bytes left", n, remaining()));
		return n;
	}

	Properties ByteReader::readProperties()
	{
		return readPropertiesAt(0);
	}

	Properties ByteReader::readPropertiesAt(int depth)
	{
		// The root has depth 0, and each level of children adds one call of this method to the
		// stack.
		if (depth > MaxPropertiesDepth)
			fail("properties nested too deeply");
		Properties p(readString());
		const uint32_t numParams = read<uint32_t>();
		if (numParams > remaining() / MinParamBytes)
			fail(fmt::format("{} parameters do not fit in the {} bytes left", numParams, remaining()));
		for (uint32_t i = 0; i < numParams; ++i)
		{
			const std::string key = readString();
			const std::string value = readString();
			const uint32_t numItems = read<uint32_t>();
			// Each entry takes at least its 4-byte length, which bounds the count before memory is
			// reserved for it.
			if (numItems > remaining() / 4)
				fail(fmt::format("{} list entries do not fit in the {} bytes left", numItems, remaining()));
			std::vector<std::string> items;
			items.reserve(numItems);
			for (uint32_t k = 0; k < numItems; ++k)
				items.push_back(readString());
			const int32_t type = read<int32_t>();
			std::optional<std::string> def;
			if (read<bool>())
				def = readString();
			const uint32_t numAttributes = read<uint32_t>();
			// An attribute is two texts, so at least two lengths of 4 bytes.
			if (numAttributes > remaining() / 8)
				fail(fmt::format("{} attributes do not fit in the {} bytes left", numAttributes, remaining()));
			std::vector<std::pair<std::string, std::string>> attributes;
			attributes.reserve(numAttributes);
			for (uint32_t k = 0; k < numAttributes; ++k)
			{
				// The name is read in its own statement because C++ does not fix the order in
				// which function arguments are evaluated; two reads in one call could swap name
				// and value.
				std::string name = readString();
				attributes.emplace_back(std::move(name), readString());
			}

			// List entries are the primary form of list parameters; the text of scalar ones.
			if (!items.empty())
			{
				p.setParam(key, items);
				p.setParamType(key, type);
			}
			else
				p.setParamText(key, value, type);
			p.setParamDefault(key, def);
			p.setParamAttributes(key, attributes);
		}
		const uint32_t numChildren = read<uint32_t>();
		if (numChildren > remaining() / MinPropertiesBytes)
			fail(fmt::format("{} child blocks do not fit in the {} bytes left", numChildren, remaining()));
		for (uint32_t i = 0; i < numChildren; ++i)
			p.addSubProperties(std::make_unique<Properties>(readPropertiesAt(depth + 1)));
		return p;
	}
} // namespace Quorvane
