/*
 * Stores a typed n-dimensional array in 64-bit words and reads and writes it through standard
 * streams or the host's byte reader and writer. Construction and both readers pass the shape
 * through the same overflow check before allocating elements, and the later size calculations rely
 * on that. The readers build everything in locals and commit at the end. Unused bytes in the last
 * word stay zero, which lets equality compare whole words.
 */
#include "ml/data/Tensor.h"

#include "host/core/Log.h"
#include "host/imaging/io/ByteReader.h"
#include "host/imaging/io/ByteWriter.h"

#include <algorithm>
#include <cstring>
#include <istream>
#include <limits>
#include <ostream>

namespace Quorvane::ML
{
	namespace
	{
		const char* const kTensorCategory = "ML.Tensor";

		// Shifting an unsigned copy gives the same byte order on every platform: 258 as a 32-bit
		// value is written as 2, 1, 0, 0.
		template <typename T> void writeLE(std::ostream& s, T value)
		{
			using U = std::make_unsigned_t<T>;
			U u = static_cast<U>(value);
			char bytes[sizeof(T)];
			for (size_t i = 0; i < sizeof(T); ++i)
				bytes[i] = static_cast<char>((u >> (8 * i)) & 0xFF);
			s.write(bytes, sizeof(T));
		}

		template <typename T> bool readLE(std::istream& s, T& value)
		{
			unsigned char bytes[sizeof(T)];
			if (!s.read(reinterpret_cast<char*>(bytes), sizeof(T)))
				return false;
			std::make_unsigned_t<T> u = 0;
			// Each byte is widened before the shift, since shifting a plain int by 32 or more is
			// undefined. A short read returns earlier and leaves the value untouched.
			for (size_t i = 0; i < sizeof(T); ++i)
				u |= static_cast<std::make_unsigned_t<T>>(bytes[i]) << (8 * i);
			value = static_cast<T>(u);
			return true;
		}

		/// Bytes left between the read position and the end, when the stream can tell.
		std::optional<uint64_t> remainingBytes(std::istream& s)
		{
			// Measures by seeking to the end and back. If that fails, the error state is cleared
			// and the position restored, so the caller can still read on without knowing the
			// length.
			const auto here = s.tellg();
			if (here == std::istream::pos_type(-1))
				return std::nullopt;
			s.seekg(0, std::ios::end);
			const auto end = s.tellg();
			s.seekg(here);
			if (end == std::istream::pos_type(-1) || !s.good() || end < here)
			{
				s.clear();
				s.seekg(here);
				return std::nullopt;
			}
			return static_cast<uint64_t>(end - here);
		}

		void deserializationFailure()
		{
			QV_LOG_ERROR(kTensorCategory, "Failure during deserialization");
		}
	} // namespace

	Tensor::Tensor(std::vector<size_t> shape, const float* values)
	{
		init(std::move(shape), PixelType::Float, values);
	}

	Tensor::Tensor(std::vector<size_t> shape, const int64_t* values)
	{
		init(std::move(shape), PixelType::Int, values);
	}

	Tensor::Tensor(std::vector<size_t> shape, const uint8_t* values)
	{
		init(std::move(shape), PixelType::UByte, values);
	}

	Tensor::Tensor(std::vector<size_t> shape, PixelType type, const uint8_t* bytes)
	{
		init(std::move(shape), type, bytes);
	}

	void Tensor::init(std::vector<size_t> shape, PixelType type, const void* bytes)
	{
		// Checked before anything is allocated: a wrapped-around size would make the buffer too small for the shape.
		if (!checkedByteSize(shape, type))
			throw std::length_error("Tensor shape is too large");
		// Shape and type must be set before buffer64Size(), which computes from them. Three floats
		// take 12 bytes, hence 2 words, and the last 4 bytes keep the zero fill.
		m_shape = std::move(shape);
		m_pixelType = type;
		m_buffer.assign(buffer64Size(), 0);
		if (bytes && !m_buffer.empty())
			std::memcpy(m_buffer.data(), bytes, byteSize());
	}

	Tensor::Tensor(Tensor&& other) noexcept
	{
		// The members start at their defaults, so the source ends up with no shape, no elements
		// and type Byte.
		swapWith(other);
	}

	Tensor& Tensor::operator=(Tensor&& other) noexcept
	{
		// The source receives this tensor's former contents, which live on until it is destroyed
		// or reassigned. Moving a tensor onto itself changes nothing.
		swapWith(other);
		return *this;
	}

	void Tensor::swapWith(Tensor& other) noexcept
	{
		m_shape.swap(other.m_shape);
		m_buffer.swap(other.m_buffer);
		std::swap(m_pixelType, other.m_pixelType);
	}

	size_t Tensor::elementSizeOf(PixelType type)
	{
		// Not pixelTypeSize(): in this format Int is a 64-bit integer.
		switch (type)
		{
		case PixelType::UByte:
			return 1;
		case PixelType::Float:
			return 4;
		case PixelType::Int:
			return 8;
		// Also reached by the Byte type of a default-constructed tensor, which therefore has no
		// element bytes.
		default:
			return 0;
		}
	}

	std::optional<size_t> Tensor::checkedByteSize(const std::vector<size_t>& shape, PixelType type)
	{
		// Zero sizes are looked for first, so a shape with huge sizes and one 0 counts as 0 bytes
		// and not as an overflow.
		if (shape.empty() || std::find(shape.begin(), shape.end(), size_t(0)) != shape.end())
			return size_t(0);
		size_t count = 1;
		for (size_t s : shape)
			if (__builtin_mul_overflow(count, s, &count))
				return std::nullopt;
		// A {2, 3} float shape gives 6 elements and 24 bytes. The margin of 7 keeps the later
		// rounding up to words, (bytes + 7) / 8, from wrapping around.
		size_t bytes = 0;
		if (__builtin_mul_overflow(count, elementSizeOf(type), &bytes) || bytes > std::numeric_limits<size_t>::max() - 7)
			return std::nullopt;
		return bytes;
	}

	size_t Tensor::numElements() const
	{
		if (m_shape.empty())
			return 0;
		// The product is unchecked here because a shape is stored only after checkedByteSize() has
		// accepted it.
		size_t count = 1;
		for (size_t s : m_shape)
			count *= s;
		return count;
	}

	size_t Tensor::elementByteSize() const
	{
		const size_t size = elementSizeOf(m_pixelType);
		if (size == 0)
			QV_LOG_ERROR(kTensorCategory, "ByteSize of Unknown type request");
		return size;
	}

	bool Tensor::serialize(std::ostream& stream) const
	{
		if (!stream.good())
			return false;
		writeLE<int32_t>(stream, static_cast<int32_t>(m_pixelType));
		writeLE<uint32_t>(stream, static_cast<uint32_t>(m_shape.size()));
		for (size_t s : m_shape)
			writeLE<uint64_t>(stream, s);
		if (const size_t bytes = byteSize())
			stream.write(reinterpret_cast<const char*>(bytePtr()), static_cast<std::streamsize>(bytes));
		return true;
	}

	bool Tensor::deserialize(std::istream& stream)
	{
		if (!stream.good())
		{
			deserializationFailure();
			return false;
		}
		// Everything is read into locals and committed only on success, so a damaged stream never leaves a
		// tensor whose shape promises more bytes than its buffer holds.
		int32_t type = 0;
		uint32_t order = 0;
		if (!readLE(stream, type) || !readLE(stream, order))
		{
			deserializationFailure();
			return false;
		}
		// The shape grows one size at a time and is not reserved from the order, so a damaged
		// order fails at the first missing size without a huge allocation.
		std::vector<size_t> shape;
		for (uint32_t i = 0; i < order; ++i)
		{
			uint64_t size = 0;
			if (!readLE(stream, size))
			{
				deserializationFailure();
				return false;
			}
			shape.push_back(static_cast<size_t>(size));
		}
		const PixelType pixelType = static_cast<PixelType>(type);
		// An unsupported type is logged but not refused. Its byte size is 0, so the tensor is read
		// with its shape and no elements.
		if (elementSizeOf(pixelType) == 0)
			QV_LOG_ERROR(kTensorCategory, "ByteSize of Unknown type request");
		const auto bytes = checkedByteSize(shape, pixelType);
		if (!bytes)
		{
			deserializationFailure();
			return false;
		}
		// When the length is known, a shape that promises more than the stream holds is refused
		// before the buffer is allocated.
		const auto remaining = remainingBytes(stream);
		if (remaining && *bytes > *remaining)
		{
			deserializationFailure();
			return false;
		}

		std::vector<uint64_t> buffer;
		if (remaining)
		{
			buffer.assign((*bytes + 7) / 8, 0);
			stream.read(reinterpret_cast<char*>(buffer.data()), static_cast<std::streamsize>(*bytes));
		}
		else
		{
			// The stream cannot tell its length: grow with what actually arrives.
			constexpr size_t chunk = size_t(1) << 20;
			size_t done = 0;
			while (done < *bytes && stream.good())
			{
				// The buffer's size stays at most one step ahead of the data received. For
				// 2,500,000 bytes the steps are 1,048,576, 1,048,576 and 402,848.
				const size_t step = std::min(chunk, *bytes - done);
				buffer.resize((done + step + 7) / 8, 0);
				stream.read(reinterpret_cast<char*>(buffer.data()) + done, static_cast<std::streamsize>(step));
				done += static_cast<size_t>(stream.gcount());
			}
		}
		// A short read sets the end and fail bits, while reading exactly the expected bytes sets
		// neither, so data that ends right after the tensor is accepted.
		if (!stream.good())
		{
			deserializationFailure();
			return false;
		}
		buffer.resize((*bytes + 7) / 8, 0);
		m_pixelType = pixelType;
		m_shape = std::move(shape);
		m_buffer = std::move(buffer);
		return true;
	}

	bool Tensor::serialize(ByteWriter& out) const
	{
		// The order is stored in 32 bits, so a larger one is refused before anything is written.
		if (m_shape.size() > std::numeric_limits<uint32_t>::max())
			return false;
		out.write<int32_t>(static_cast<int32_t>(m_pixelType));
		out.write<uint32_t>(static_cast<uint32_t>(m_shape.size()));
		for (size_t s : m_shape)
			out.write<uint64_t>(s);
		out.writeBytes(bytePtr(), byteSize());
		return true;
	}

	bool Tensor::deserialize(ByteReader& in)
	{
		try
		{
			const PixelType pixelType = static_cast<PixelType>(in.read<int32_t>());
			const uint32_t order = in.read<uint32_t>();
			// Dividing the bytes left avoids an overflow that multiplying the order could cause.
			// With 20 bytes left, the order may be at most 2.
			if (order > in.remaining() / sizeof(uint64_t))
				in.fail(fmt::format("a tensor of order {} does not fit in the {} bytes left", order, in.remaining()));
			std::vector<size_t> shape(order);
			for (auto& s : shape)
				s = static_cast<size_t>(in.read<uint64_t>());
			if (elementSizeOf(pixelType) == 0)
				QV_LOG_ERROR(kTensorCategory, "ByteSize of Unknown type request");
			const auto bytes = checkedByteSize(shape, pixelType);
			// The lines below dereference the size, so they count on fail() leaving by an
			// exception.
			if (!bytes || *bytes > in.remaining())
				in.fail("the tensor's elements do not fit in the bytes left");
			std::vector<uint64_t> buffer((*bytes + 7) / 8, 0);
			in.readBytes(buffer.data(), *bytes);
			m_pixelType = pixelType;
			m_shape = std::move(shape);
			m_buffer = std::move(buffer);
			return true;
		}
		catch (const ByteReader::Error&)
		{
			// Only reader errors become a logged false; other exceptions, such as a failed
			// allocation, pass through to the caller.
			deserializationFailure();
			return false;
		}
	}

	bool Tensor::operator==(const Tensor& other) const
	{
		// Elements are compared by their bits: float 0.0 and -0.0 differ, while NaNs with the same
		// bits are equal.
		return m_pixelType == other.m_pixelType && m_shape == other.m_shape && m_buffer == other.m_buffer;
	}

	// Copies without converting, so T must have the size that elementSizeOf() gives for the
	// expected type. Nothing is returned only on a type mismatch; a matching tensor without
	// elements gives an empty vector.
	template <typename T> std::optional<std::vector<T>> Tensor::readOut(PixelType expected, const char* error) const
	{
		if (m_pixelType != expected)
		{
			QV_LOG_ERROR(kTensorCategory, "{}", error);
			return std::nullopt;
		}
		std::vector<T> values(numElements());
		if (!values.empty())
			std::memcpy(values.data(), bytePtr(), values.size() * sizeof(T));
		return values;
	}

	std::optional<std::vector<float>> Tensor::toFloatVector() const
	{
		return readOut<float>(PixelType::Float, "Float vector requested, but Tensor is not float");
	}

	std::optional<std::vector<int64_t>> Tensor::toIntVector() const
	{
		return readOut<int64_t>(PixelType::Int, "Int vector requested, but Tensor is not int");
	}

	std::optional<std::vector<uint8_t>> Tensor::toUByteVector() const
	{
		return readOut<uint8_t>(PixelType::UByte, "uint8 vector requested, but Tensor is not uint8");
	}
} // namespace Quorvane::ML
