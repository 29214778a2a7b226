#pragma once

#include "host/core/Properties.h"

#include <Eigen/Core>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <type_traits>
#include <vector>

namespace Quorvane
{
	/// Where a streaming ByteWriter puts its bytes as they come: a file, a compressor, a buffer.
	class ByteSink
	{
	public:
		virtual ~ByteSink() = default;
		/// Appends the bytes; throws std::runtime_error with the reason when they cannot be written.
		virtual void write(const uint8_t* data, size_t size) = 0;
		/// Overwrites bytes appended before. Throws std::logic_error where the sink cannot go back (a compressor):
		/// a writer into such a sink is given its section lengths beforehand (see presetSectionLengths).
		virtual void overwrite(uint64_t offset, const uint8_t* data, size_t size) = 0;
	};

	/// Appends binary values in the layout ByteReader reads back: little-endian numbers without padding, texts and
	/// byte runs behind their length. Payloads of native data file blocks are written with it.
	///
	/// By default the bytes grow in memory (bytes(), takeBytes()). A writer made on a ByteSink holds at most a
	/// small buffer and passes large runs (pixels) straight through, so that writing a large object takes no
	/// memory beyond the object itself.
	class ByteWriter
	{
	public:
		ByteWriter() = default;
		/// Streams into the sink; what is still buffered goes out with flush(), which the owner calls at the end.
		explicit ByteWriter(ByteSink& sink, size_t bufferBytes = size_t(1) << 20);
		ByteWriter(const ByteWriter&) = delete;
		ByteWriter& operator=(const ByteWriter&) = delete;

		/// The bytes of an in-memory writer (throws std::logic_error for a streaming one).
		const std::vector<uint8_t>& bytes() const;
		/// Hands the written bytes out; the writer is empty afterwards. In-memory writers only.
		std::vector<uint8_t> takeBytes();
		/// Bytes written so far (streamed ones included).
		size_t size() const { return static_cast<size_t>(m_flushed) + m_bytes.size(); }
		void reserve(size_t n)
		{
			if (!m_sink)
				m_bytes.reserve(n);
		}
		/// Passes buffered bytes on to the sink (nothing for an in-memory writer).
		void flush();

		/// A number or enumeration, little-endian, in its own width (bool as one byte).
		template <typename T> void write(const T& value)
		{
			static_assert(std::is_arithmetic_v<T> || std::is_enum_v<T>, "write() takes numbers and enumerations");
			if constexpr (std::is_same_v<T, bool>)
				write<uint8_t>(value ? 1 : 0);
			else
				writeBytes(&value, sizeof(T));
		}

		/// Bytes as they are, without a length.
		void writeBytes(const void* data, size_t size);
		/// A uint64 length, then the bytes.
		void writeBlob(const void* data, size_t size);
		void writeBlob(const std::vector<uint8_t>& bytes) { writeBlob(bytes.data(), bytes.size()); }
		/// A uint32 byte length, then the text (no terminating zero). Throws std::length_error beyond 4 GiB.
		void writeString(std::string_view text);

		/// A uint64 count, then the elements.
		template <typename T> void writeVector(const std::vector<T>& values)
		{
			static_assert(std::is_arithmetic_v<T> && !std::is_same_v<T, bool>, "writeVector() takes numbers");
			write<uint64_t>(values.size());
			writeBytes(values.data(), values.size() * sizeof(T));
		}

		/// uint32 rows, uint32 columns, then the coefficients in column-major order in the matrix's scalar type.
		template <typename Derived> void writeMatrix(const Eigen::MatrixBase<Derived>& m)
		{
			using Scalar = typename Derived::Scalar;
			static_assert(std::is_arithmetic_v<Scalar>, "writeMatrix() takes numeric matrices");
			write<uint32_t>(static_cast<uint32_t>(m.rows()));
			write<uint32_t>(static_cast<uint32_t>(m.cols()));
			for (Eigen::Index c = 0; c < m.cols(); ++c)
				for (Eigen::Index r = 0; r < m.rows(); ++r)
					write<Scalar>(m(r, c));
		}

		/// A complete Properties tree: name, parameters (value, list entries, type, default, attributes), children.
		void writeProperties(const Properties& p);

		/// Starts a length-prefixed section: reserves a uint64 length and returns the handle for endSection.
		size_t beginSection();
		/// Fills in the length of the section begun at the handle (the bytes written since).
		void endSection(size_t handle);

		/// The lengths of the sections ended so far, in the order they were begun.
		std::vector<uint64_t> sectionLengths() const { return m_sectionLengths; }
		/// Lengths that a first pass over the same content measured (sectionLengths of a writer into a sink that
		/// only counts): each section gets its length when it begins, so nothing is overwritten later. A section
		/// that then comes out of another length throws std::runtime_error.
		void presetSectionLengths(std::vector<uint64_t> lengths);
		/// Whether every preset section was written (always true without presets).
		bool allPresetSectionsWritten() const;

		/// Overwrites a value written earlier at a byte offset.
		template <typename T> void patch(size_t offset, const T& value)
		{
			static_assert(std::is_arithmetic_v<T> || std::is_enum_v<T>, "patch() takes numbers and enumerations");
			patchBytes(offset, &value, sizeof(T));
		}

	private:
		void patchBytes(uint64_t offset, const void* data, size_t size);

		struct OpenSection
		{
			size_t handle;
			size_t index;
		};

		std::vector<uint8_t> m_bytes; ///< everything of an in-memory writer; the buffer of a streaming one
		ByteSink* m_sink = nullptr;
		size_t m_bufferBytes = 0;
		uint64_t m_flushed = 0; ///< bytes already passed to the sink
		std::vector<OpenSection> m_open;
		std::vector<uint64_t> m_sectionLengths; ///< by the order sections were begun
		size_t m_begun = 0;
		bool m_preset = false;
	};

	/// A sink that keeps nothing and counts: the first pass of a writer whose section lengths must be known first.
	class CountingSink : public ByteSink
	{
	public:
		void write(const uint8_t*, size_t size) override { m_size += size; }
		void overwrite(uint64_t, const uint8_t*, size_t) override {}
		uint64_t size() const { return m_size; }

	private:
		uint64_t m_size = 0;
	};

	/// A sink into a buffer in memory, which grows as the bytes come.
	class VectorSink : public ByteSink
	{
	public:
		explicit VectorSink(std::vector<uint8_t>& bytes)
		    : m_bytes(bytes)
		{
		}
		void write(const uint8_t* data, size_t size) override { m_bytes.insert(m_bytes.end(), data, data + size); }
		void overwrite(uint64_t offset, const uint8_t* data, size_t size) override;

	private:
		std::vector<uint8_t>& m_bytes;
	};

	static_assert(sizeof(double) == 8 && sizeof(float) == 4, "the file layouts assume IEEE float and double");
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ != __ORDER_LITTLE_ENDIAN__
#error "the binary file layouts are written for little-endian machines"
#endif
} // namespace Quorvane
