/*
 * Serializes values into a growing byte vector or, through a small buffer, into a sink. Appends
 * end up in writeBytes, and size() counts flushed plus buffered bytes, so offsets mean the same in
 * both modes. A section starts with a 64-bit length that endSection patches in afterwards, or that
 * is known from presetSectionLengths before the first section begins. A streaming writer needs a
 * final flush() to pass on what is still buffered.
 */
#include "host/imaging/io/ByteWriter.h"

#include <fmt/core.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <limits>
#include <stdexcept>

namespace Quorvane
{
	ByteWriter::ByteWriter(ByteSink& sink, size_t bufferBytes)
	    : m_sink(&sink)
	    , m_bufferBytes(std::max<size_t>(bufferBytes, 64))
	{
		// writeBytes keeps a streaming buffer within this capacity, so it is not reallocated
		// later.
		m_bytes.reserve(m_bufferBytes);
	}

	void VectorSink::overwrite(uint64_t offset, const uint8_t* data, size_t size)
	{
		// Comparing the offset first keeps the subtraction from wrapping, and no sum of offset and
		// size can overflow in the test.
		if (offset > m_bytes.size() || size > m_bytes.size() - offset)
			throw std::logic_error(fmt::format("bytes {} to {} were not written yet", offset, offset + size));
		std::memcpy(m_bytes.data() + offset, data, size);
	}

	const std::vector<uint8_t>& ByteWriter::bytes() const
	{
		if (m_sink)
			throw std::logic_error("ByteWriter::bytes: the writer streams into a sink");
		return m_bytes;
	}

	std::vector<uint8_t> ByteWriter::takeBytes()
	{
		if (m_sink)
			throw std::logic_error("ByteWriter::takeBytes: the writer streams into a sink");
		return std::move(m_bytes);
	}

	void ByteWriter::flush()
	{
		if (!m_sink || m_bytes.empty())
			return;
		m_sink->write(m_bytes.data(), m_bytes.size());
		// Counted only after the sink took the bytes: if it throws, the buffer and size() are
		// unchanged.
		m_flushed += m_bytes.size();
		m_bytes.clear();
	}

	void ByteWriter::writeBytes(const void* data, size_t size)
	{
		if (size == 0)
			return;
		const auto* p = static_cast<const uint8_t*>(data);
		if (m_sink && m_bytes.size() + size > m_bufferBytes)
		{
			// Older bytes must reach the sink before this run to keep the order. With a 64-byte
			// buffer holding 60, a run of 10 flushes the 60 and is then buffered; a run of 64 goes
			// straight out.
			flush();
			// A run as large as the buffer goes to the sink as it is, without a copy.
			if (size >= m_bufferBytes)
			{
				m_sink->write(p, size);
				m_flushed += size;
				return;
			}
		}
		m_bytes.insert(m_bytes.end(), p, p + size);
	}

	void ByteWriter::patchBytes(uint64_t offset, const void* data, size_t size)
	{
		if (offset > this->size() || size > this->size() - offset)
			throw std::logic_error("ByteWriter::patch: beyond the bytes written");
		if (offset >= m_flushed)
		{
			std::memcpy(m_bytes.data() + (offset - m_flushed), data, size);
			return;
		}
		// Partly or wholly streamed already: the sink takes it, with whatever was still buffered.
		flush();
		// After the flush the whole range lies in the sink, even where it straddled the boundary:
		// with 1000 bytes flushed, a patch of 8 at 996 covers 4 that were still buffered.
		m_sink->overwrite(offset, static_cast<const uint8_t*>(data), size);
	}

	void ByteWriter::writeBlob(const void* data, size_t size)
	{
		write<uint64_t>(size);
		writeBytes(data, size);
	}

	void ByteWriter::writeString(std::string_view text)
	{
		if (text.size() > std::numeric_limits<uint32_t>::max())
			throw std::length_error("ByteWriter::writeString: text longer than 4 GiB");
		write<uint32_t>(static_cast<uint32_t>(text.size()));
		writeBytes(text.data(), text.size());
	}

	void ByteWriter::writeProperties(const Properties& p)
	{
		writeString(p.name());
		write<uint32_t>(static_cast<uint32_t>(p.params().size()));
		for (const auto& [key, param] : p.params())
		{
			writeString(key);
			writeString(param.value);
			write<uint32_t>(static_cast<uint32_t>(param.items.size()));
			for (const auto& item : param.items)
				writeString(item);
			write<int32_t>(param.type);
			write<bool>(param.defaultValue.has_value());
			if (param.defaultValue)
				writeString(*param.defaultValue);
			write<uint32_t>(static_cast<uint32_t>(param.attributes.size()));
			for (const auto& [name, value] : param.attributes)
			{
				writeString(name);
				writeString(value);
			}
		}
		const auto children = p.subProperties();
		write<uint32_t>(static_cast<uint32_t>(children.size()));
		for (const Properties* child : children)
			writeProperties(*child);
	}

	size_t ByteWriter::beginSection()
	{
		const size_t handle = size();
		// Numbered by begin order, so an outer section gets 0 and its inner one 1, although the
		// inner one ends first.
		const size_t index = m_begun++;
		uint64_t length = 0;
		if (m_preset)
		{
			if (index >= m_sectionLengths.size())
				throw std::runtime_error(fmt::format("the content has more sections than the {} measured before", m_sectionLengths.size()));
			length = m_sectionLengths[index];
		}
		else
			m_sectionLengths.push_back(0);
		write<uint64_t>(length);
		m_open.push_back({handle, index});
		return handle;
	}

	void ByteWriter::endSection(size_t handle)
	{
		const auto open = std::find_if(m_open.rbegin(), m_open.rend(), [&](const OpenSection& s) { return s.handle == handle; });
		if (open == m_open.rend())
			throw std::logic_error("ByteWriter::endSection: no section begins there");
		const size_t index = open->index;
		// A reverse iterator's base() is one element further on, so the next one's base() points
		// at the found section itself.
		m_open.erase(std::next(open).base());
		// The prefix is not counted: begun at 100 and ended at size 128, the section is 128 - 100
		// - 8 = 20 bytes long.
		const uint64_t length = size() - handle - sizeof(uint64_t);
		if (m_preset)
		{
			if (length != m_sectionLengths[index])
				throw std::runtime_error(
				    fmt::format("a section came out {} bytes long where {} were measured before", length, m_sectionLengths[index]));
			return;
		}
		m_sectionLengths[index] = length;
		patch<uint64_t>(handle, length);
	}

	void ByteWriter::presetSectionLengths(std::vector<uint64_t> lengths)
	{
		if (m_begun > 0)
			throw std::logic_error("ByteWriter::presetSectionLengths: sections were begun already");
		m_sectionLengths = std::move(lengths);
		m_preset = true;
	}

	bool ByteWriter::allPresetSectionsWritten() const
	{
		// Catches a second pass with fewer sections than measured, which neither beginSection nor
		// endSection reports.
		return !m_preset || (m_begun == m_sectionLengths.size() && m_open.empty());
	}
} // namespace Quorvane
