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
	/// Appends binary values to a growing byte buffer, in the layout ByteReader reads back: little-endian
	/// numbers without padding, texts and byte runs behind their length. Payloads of native data file blocks
	/// are written with it.
	class ByteWriter
	{
	public:
		ByteWriter() = default;

		const std::vector<uint8_t>& bytes() const { return m_bytes; }
		/// Hands the written bytes out; the writer is empty afterwards.
		std::vector<uint8_t> takeBytes() { return std::move(m_bytes); }
		size_t size() const { return m_bytes.size(); }
		void reserve(size_t n) { m_bytes.reserve(n); }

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

		/// Overwrites a value written earlier at a byte offset.
		template <typename T> void patch(size_t offset, const T& value)
		{
			static_assert(std::is_arithmetic_v<T> || std::is_enum_v<T>, "patch() takes numbers and enumerations");
			std::memcpy(m_bytes.data() + offset, &value, sizeof(T));
		}

	private:
		std::vector<uint8_t> m_bytes;
	};

	static_assert(sizeof(double) == 8 && sizeof(float) == 4, "the file layouts assume IEEE float and double");
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ != __ORDER_LITTLE_ENDIAN__
#error "the binary file layouts are written for little-endian machines"
#endif
} // namespace Quorvane
