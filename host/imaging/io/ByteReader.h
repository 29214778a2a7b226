#pragma once

#include "host/core/ByteBuffer.h"
#include "host/core/Properties.h"

#include <Eigen/Core>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

namespace Quorvane
{
	/// Bytes that a ByteReader reads piece by piece instead of from memory (a file, with pread).
	class ByteSource
	{
	public:
		virtual ~ByteSource() = default;
		virtual uint64_t size() const = 0;
		/// Copies `size` bytes from `offset` (which lie within size()) into `out`; throws ByteReader::Error when
		/// they cannot be read (a file cut short since it was opened).
		virtual void read(uint64_t offset, void* out, size_t size) = 0;
	};

	/// Reads what ByteWriter wrote, from bytes it does not own. Every read is checked against what remains:
	/// a read beyond the end, or a length or count larger than the rest of the data, throws ByteReader::Error
	/// before anything is allocated. A reader that threw is not read further.
	///
	/// A reader over a ByteSource reads the same way without holding the bytes in memory: small reads go through
	/// a window of a few kB, large ones (pixels given readBytes(out, n)) straight into their destination. The views
	/// it hands out (readBytes(n), rest()) are copies kept as long as a reader of that source lives.
	class ByteReader
	{
	public:
		/// Short, corrupt or hostile data.
		class Error : public std::runtime_error
		{
		public:
			using std::runtime_error::runtime_error;
		};

		ByteReader() = default;
		ByteReader(const void* data, size_t size)
		    : m_data(static_cast<const uint8_t*>(data))
		    , m_size(data ? size : 0)
		{
		}
		explicit ByteReader(const std::vector<uint8_t>& bytes)
		    : ByteReader(bytes.data(), bytes.size())
		{
		}
		explicit ByteReader(ByteBufferView view)
		    : ByteReader(view.data, view.size)
		{
		}
		explicit ByteReader(std::shared_ptr<ByteSource> source);

		size_t size() const { return m_size; }
		size_t position() const { return m_pos; }
		size_t remaining() const { return m_size - m_pos; }
		bool atEnd() const { return m_pos == m_size; }
		bool canRead(uint64_t n) const { return n <= remaining(); }
		/// The unread bytes, without consuming them.
		ByteBufferView rest() const;

		/// A number or enumeration as ByteWriter::write stored it (bool: any non-zero byte is true).
		template <typename T> T read()
		{
			static_assert(std::is_arithmetic_v<T> || std::is_enum_v<T>, "read() takes numbers and enumerations");
			if constexpr (std::is_same_v<T, bool>)
				return read<uint8_t>() != 0;
			else
			{
				T v;
				readBytes(&v, sizeof(T));
				return v;
			}
		}
		template <typename T> void read(T& out) { out = read<T>(); }

		/// The next n bytes as a view into the data (valid as long as the data), consumed.
		ByteBufferView readBytes(uint64_t n);
		/// The next n bytes copied into `out`, consumed. Fails before touching `out` when fewer remain.
		void readBytes(void* out, uint64_t n);
		/// Fails as a read of n bytes would when fewer remain: before memory for them is allocated.
		void require(uint64_t n) const;
		std::vector<uint8_t> readBlob();
		std::string readString();

		template <typename T> std::vector<T> readVector()
		{
			static_assert(std::is_arithmetic_v<T> && !std::is_same_v<T, bool>, "readVector() takes numbers");
			const size_t start = m_pos;
			const uint64_t n = read<uint64_t>();
			if (n > remaining() / sizeof(T))
				failAt(start,
				       "a list of " + std::to_string(n) + " values does not fit in the " + std::to_string(remaining()) + " bytes left");
			std::vector<T> out(static_cast<size_t>(n));
			readBytes(out.data(), n * sizeof(T));
			return out;
		}

		/// A matrix as ByteWriter::writeMatrix stored it. Fixed-size types demand the stored shape; dynamic
		/// ones take the stored shape once it is known to fit in what remains.
		template <typename M> M readMatrix()
		{
			using Scalar = typename M::Scalar;
			const size_t start = m_pos;
			const uint32_t rows = read<uint32_t>();
			const uint32_t cols = read<uint32_t>();
			const bool rowsOk = M::RowsAtCompileTime == Eigen::Dynamic
			                        ? (M::MaxRowsAtCompileTime == Eigen::Dynamic || rows <= uint32_t(M::MaxRowsAtCompileTime))
			                        : rows == uint32_t(M::RowsAtCompileTime);
			const bool colsOk = M::ColsAtCompileTime == Eigen::Dynamic
			                        ? (M::MaxColsAtCompileTime == Eigen::Dynamic || cols <= uint32_t(M::MaxColsAtCompileTime))
			                        : cols == uint32_t(M::ColsAtCompileTime);
			if (!rowsOk || !colsOk)
				failAt(start, "a " + std::to_string(rows) + "x" + std::to_string(cols) + " matrix does not have the expected shape");
			// 64-bit product of two 32-bit counts cannot overflow; the division keeps the byte count in range.
			if (uint64_t(rows) * uint64_t(cols) > remaining() / sizeof(Scalar))
				failAt(start, "a " + std::to_string(rows) + "x" + std::to_string(cols) + " matrix does not fit in the " +
				                  std::to_string(remaining()) + " bytes left");
			M m;
			m.resize(rows, cols);
			for (uint32_t c = 0; c < cols; ++c)
				for (uint32_t r = 0; r < rows; ++r)
					m(r, c) = read<Scalar>();
			return m;
		}

		Properties readProperties();

		/// A reader over the next n bytes; this reader moves past them.
		ByteReader sub(uint64_t n);
		/// A reader over a section written between ByteWriter::beginSection and endSection.
		ByteReader readSection();
		void skip(uint64_t n) { readBytes(n); }

		/// Reads a uint64 count of items that each take at least minBytesPerItem bytes, and refuses counts
		/// that cannot fit in what remains, so loops and reservations driven by the count stay bounded.
		uint64_t readCount(uint64_t minBytesPerItem = 1);

		/// Throws Error naming the current offset.
		[[noreturn]] void fail(const std::string& what) const { failAt(m_pos, what); }

	private:
		[[noreturn]] void failAt(size_t offset, const std::string& what) const;
		Properties readPropertiesAt(int depth);

		struct Source;
		ByteReader(std::shared_ptr<Source> source, uint64_t base, size_t size);

		const uint8_t* m_data = nullptr;
		std::shared_ptr<Source> m_source; ///< instead of m_data
		uint64_t m_base = 0;              ///< where the reader starts in the source
		size_t m_size = 0;
		size_t m_pos = 0;
	};
} // namespace Quorvane
