#pragma once

#include "host/imaging/PixelType.h"

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <optional>
#include <vector>

namespace Quorvane
{
	class ByteReader;
	class ByteWriter;
}

namespace Quorvane::ML
{
	/// An n-dimensional array of unsigned 8-bit, float or signed 64-bit elements.
	///
	/// The element type is a host PixelType code, but in this format PixelType::Int (5124) stands for
	/// 64-bit integers; sizes therefore never come from the host's pixel-type helpers.
	class Tensor
	{
	public:
		Tensor() = default;
		/// The values must hold the product of the shape sizes; they may be null only when that is 0.
		/// Throws std::length_error when the shape's byte size does not fit in 64 bits.
		Tensor(std::vector<size_t> shape, const float* values);
		Tensor(std::vector<size_t> shape, const int64_t* values);
		Tensor(std::vector<size_t> shape, const uint8_t* values);
		/// Raw element bytes of the given type; null bytes leave the elements zero.
		Tensor(std::vector<size_t> shape, PixelType type, const uint8_t* bytes);

		Tensor(const Tensor&) = default;
		Tensor& operator=(const Tensor&) = default;
		Tensor(Tensor&& other) noexcept;
		Tensor& operator=(Tensor&& other) noexcept;
		void swapWith(Tensor& other) noexcept;

		size_t order() const { return m_shape.size(); }
		/// Product of the shape sizes; 0 for an empty shape.
		size_t numElements() const;
		/// 1, 4 or 8; 0 (with an error) for an unsupported type.
		size_t elementByteSize() const;
		size_t byteSize() const { return elementByteSize() * numElements(); }
		/// Number of whole 64-bit words holding byteSize() bytes.
		size_t buffer64Size() const { return (byteSize() + 7) / 8; }

		const std::vector<size_t>& shape() const { return m_shape; }
		PixelType pixelType() const { return m_pixelType; }
		uint8_t* bytePtr() { return reinterpret_cast<uint8_t*>(m_buffer.data()); }
		const uint8_t* bytePtr() const { return reinterpret_cast<const uint8_t*>(m_buffer.data()); }
		const std::vector<uint64_t>& buffer() const { return m_buffer; }

		/// Little-endian: type (int32), order (uint32), sizes (uint64 each), then exactly byteSize() element bytes.
		bool serialize(std::ostream& stream) const;
		bool deserialize(std::istream& stream);
		/// The same layout for native-file blocks. Reading checks the order and the element bytes against what
		/// the reader holds before allocating; the tensor changes only on success.
		bool serialize(ByteWriter& out) const;
		bool deserialize(ByteReader& in);

		bool operator==(const Tensor& other) const;
		bool operator!=(const Tensor& other) const { return !(*this == other); }

		std::optional<std::vector<float>> toFloatVector() const;
		std::optional<std::vector<int64_t>> toIntVector() const;
		std::optional<std::vector<uint8_t>> toUByteVector() const;

		/// Element size of a type code in this format, 0 when unsupported (no log).
		static size_t elementSizeOf(PixelType type);
		/// Byte size of a shape of the type, or nothing when it does not fit in 64 bits (or 8-byte words).
		static std::optional<size_t> checkedByteSize(const std::vector<size_t>& shape, PixelType type);

	private:
		void init(std::vector<size_t> shape, PixelType type, const void* bytes);
		template <typename T> std::optional<std::vector<T>> readOut(PixelType expected, const char* error) const;

		std::vector<size_t> m_shape;
		std::vector<uint64_t> m_buffer;
		PixelType m_pixelType = PixelType::Byte;
	};
} // namespace Quorvane::ML
