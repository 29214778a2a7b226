/*
 * Pairs an owning run of bytes with a plain pointer-and-size view of bytes held elsewhere. A view
 * becomes an owned buffer through copy(), and a buffer hands out views of its own storage without
 * copying. Such views, like the string view, hold only until the buffer reallocates or is
 * destroyed.
 */
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace Quorvane
{
	class ByteBuffer;

	/// Non-owning view of bytes that live elsewhere (typically a library's constant data).
	struct ByteBufferView
	{
		const uint8_t* data = nullptr;
		size_t size = 0;

		ByteBuffer copy() const;
	};

	/// An owned run of bytes.
	class ByteBuffer
	{
	public:
		ByteBuffer() = default;
		explicit ByteBuffer(size_t size, uint8_t value = 0)
			: m_bytes(size, value)
		{
		}
		explicit ByteBuffer(std::vector<uint8_t> bytes)
			: m_bytes(std::move(bytes))
		{
		}
		// Braces choose this constructor: ByteBuffer{16} is one byte of value 16, while
		// ByteBuffer(16) is sixteen zero bytes.
		ByteBuffer(std::initializer_list<uint8_t> bytes)
			: m_bytes(bytes)
		{
		}

		static ByteBuffer copyFrom(const void* data, size_t size);
		static ByteBuffer fromString(std::string_view text);

		uint8_t* data() { return m_bytes.data(); }
		const uint8_t* data() const { return m_bytes.data(); }
		size_t size() const { return m_bytes.size(); }
		bool empty() const { return m_bytes.empty(); }
		// Growing fills the new bytes with zero; shrinking keeps the leading ones.
		void resize(size_t size) { m_bytes.resize(size); }
		void reserve(size_t size) { m_bytes.reserve(size); }
		void clear() { m_bytes.clear(); }
		void append(const void* data, size_t size);

		// The index is not checked; it must be below size().
		uint8_t& operator[](size_t i) { return m_bytes[i]; }
		const uint8_t& operator[](size_t i) const { return m_bytes[i]; }
		auto begin() { return m_bytes.begin(); }
		auto end() { return m_bytes.end(); }
		auto begin() const { return m_bytes.begin(); }
		auto end() const { return m_bytes.end(); }

		ByteBufferView view() const { return {m_bytes.data(), m_bytes.size()}; }
		// The length comes from the buffer, so zero bytes inside are kept and no terminator is
		// needed.
		std::string_view asStringView() const { return {reinterpret_cast<const char*>(m_bytes.data()), m_bytes.size()}; }
		std::string toString() const { return std::string(asStringView()); }

		std::vector<uint8_t>& bytes() { return m_bytes; }
		const std::vector<uint8_t>& bytes() const { return m_bytes; }

		bool operator==(const ByteBuffer& other) const { return m_bytes == other.m_bytes; }
		bool operator!=(const ByteBuffer& other) const { return m_bytes != other.m_bytes; }

	private:
		std::vector<uint8_t> m_bytes;
	};
}
