#include "host/imaging/io/ByteReader.h"

#include <fmt/core.h>

namespace Quorvane
{
	namespace
	{
		// Property trees nest a few levels in practice; the limit keeps hostile nesting from exhausting the stack.
		constexpr int MaxPropertiesDepth = 128;
		// Smallest encoding of one parameter and of one child tree, to bound their counts by what remains.
		constexpr uint64_t MinParamBytes = 4 + 4 + 4 + 4 + 1 + 4;
		constexpr uint64_t MinPropertiesBytes = 4 + 4 + 4;
	} // namespace

	void ByteReader::failAt(size_t offset, const std::string& what) const
	{
		throw Error(fmt::format("{} (at byte {} of {})", what, offset, m_size));
	}

	ByteBufferView ByteReader::readBytes(uint64_t n)
	{
		if (!canRead(n))
			fail(fmt::format("{} bytes requested but only {} left", n, remaining()));
		ByteBufferView v{m_data + m_pos, static_cast<size_t>(n)};
		m_pos += static_cast<size_t>(n);
		return v;
	}

	void ByteReader::readBytes(void* out, uint64_t n)
	{
		const ByteBufferView v = readBytes(n);
		if (v.size > 0)
			std::memcpy(out, v.data, v.size);
	}

	std::vector<uint8_t> ByteReader::readBlob()
	{
		const size_t start = m_pos;
		const uint64_t n = read<uint64_t>();
		if (!canRead(n))
			failAt(start, fmt::format("a block of {} bytes does not fit in the {} bytes left", n, remaining()));
		const ByteBufferView v = readBytes(n);
		return std::vector<uint8_t>(v.data, v.data + v.size);
	}

	std::string ByteReader::readString()
	{
		const size_t start = m_pos;
		const uint32_t n = read<uint32_t>();
		if (!canRead(n))
			failAt(start, fmt::format("a text of {} bytes does not fit in the {} bytes left", n, remaining()));
		const ByteBufferView v = readBytes(n);
		return std::string(reinterpret_cast<const char*>(v.data), v.size);
	}

	ByteReader ByteReader::sub(uint64_t n)
	{
		const ByteBufferView v = readBytes(n);
		return ByteReader(v.data, v.size);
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
			if (numAttributes > remaining() / 8)
				fail(fmt::format("{} attributes do not fit in the {} bytes left", numAttributes, remaining()));
			std::vector<std::pair<std::string, std::string>> attributes;
			attributes.reserve(numAttributes);
			for (uint32_t k = 0; k < numAttributes; ++k)
			{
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
