#include "host/imaging/io/ByteWriter.h"

#include <limits>
#include <stdexcept>

namespace Quorvane
{
	void ByteWriter::writeBytes(const void* data, size_t size)
	{
		if (size == 0)
			return;
		const auto* p = static_cast<const uint8_t*>(data);
		m_bytes.insert(m_bytes.end(), p, p + size);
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
		const size_t handle = m_bytes.size();
		write<uint64_t>(0);
		return handle;
	}

	void ByteWriter::endSection(size_t handle)
	{
		const uint64_t length = m_bytes.size() - handle - sizeof(uint64_t);
		patch<uint64_t>(handle, length);
	}
} // namespace Quorvane
