/*
 * These tests pin down how Tensor stores elements of different types in 64-bit words, what bytes
 * it puts on a stream, and how it refuses bad shapes and streams. The stream starts with a 4-byte
 * type code and a 4-byte order, followed by 8 bytes per dimension and the raw element bytes
 * without padding. The round trips write through serialized() and read back with deserialize(),
 * from seekable and forward-only streams. The TensorSet tests then cover shared ownership of
 * tensors, comparison by value, and what copies and moves leave behind.
 */
#include "host/core/Log.h"
#include "ml/data/Tensor.h"
#include "ml/data/TensorSet.h"

#include <gtest/gtest.h>

#include <limits>
#include <sstream>
#include <streambuf>

using namespace Quorvane;
using namespace Quorvane::ML;

namespace
{
	std::string serialized(const Tensor& t)
	{
		std::ostringstream out;
		EXPECT_TRUE(t.serialize(out));
		return out.str();
	}

	// Puts an unsigned integer together from its lowest byte upwards, so the tests fix the
	// stream's byte order as little-endian. The inner cast to unsigned char keeps a byte such as
	// 0xFF from being sign-extended over the higher bits.
	template <typename T> T readAt(const std::string& bytes, size_t offset)
	{
		T v{};
		for (size_t i = 0; i < sizeof(T); ++i)
			v |= static_cast<T>(static_cast<unsigned char>(bytes[offset + i])) << (8 * i);
		return v;
	}

	/// A stream buffer that cannot seek, as a socket or pipe would be.
	class ForwardOnlyBuffer : public std::streambuf
	{
	public:
		// Only the get area is set up. The base class's seek functions report failure and its
		// underflow reports end of file, so a reader can neither ask for the size nor go back.
		explicit ForwardOnlyBuffer(std::string data)
		    : m_data(std::move(data))
		{
			// The pointers refer to the member, not to the moved-from parameter, and stay valid as
			// long as this object is neither moved nor copied.
			setg(m_data.data(), m_data.data(), m_data.data() + m_data.size());
		}

	private:
		std::string m_data;
	};
} // namespace

TEST(Tensor, SizesAndStreamLayoutPerType)
{
	const float f[6] = {1, 2, 3, 4, 5, 6};
	const uint8_t u[3] = {7, 8, 9};
	const int64_t i[2] = {-1, int64_t(1) << 40};
	struct Row
	{
		const char* name;
		Tensor tensor;
		int type;
		size_t order, elements, elementBytes, bytes, words, streamBytes;
	};
	// The 2x3 float row works out as 6 * 4 = 24 bytes, which is 3 words, and 8 + 2 * 8 + 24 = 48
	// stream bytes. Three uint8 elements also take a whole word in memory, but the stream holds
	// only the 3 real bytes: 8 + 8 + 3 = 19. A zero dimension still writes its shape, giving 8 +
	// 16 = 24.
	const Row rows[] = {
	    {"float 2x3", Tensor({2, 3}, f), 5126, 2, 6, 4, 24, 3, 48},
	    {"uint8 3", Tensor({3}, u), 5121, 1, 3, 1, 3, 1, 19},
	    // 5124 is the host's 32-bit integer code, but 64-bit integers in this format.
	    {"int64 2", Tensor({2}, i), 5124, 1, 2, 8, 16, 2, 32},
	    {"float 0x4", Tensor({0, 4}, static_cast<const float*>(nullptr)), 5126, 2, 0, 4, 0, 0, 24},
	};
	for (const Row& r : rows)
	{
		SCOPED_TRACE(r.name);
		const Tensor& t = r.tensor;
		EXPECT_EQ(static_cast<int>(t.pixelType()), r.type);
		EXPECT_EQ(t.order(), r.order);
		EXPECT_EQ(t.numElements(), r.elements);
		EXPECT_EQ(t.elementByteSize(), r.elementBytes);
		EXPECT_EQ(t.byteSize(), r.bytes);
		EXPECT_EQ(t.buffer64Size(), r.words);
		EXPECT_EQ(t.buffer().size(), r.words);

		const std::string s = serialized(t);
		ASSERT_EQ(s.size(), r.streamBytes);
		EXPECT_EQ(readAt<uint32_t>(s, 0), static_cast<uint32_t>(r.type));
		EXPECT_EQ(readAt<uint32_t>(s, 4), r.order);
		for (size_t d = 0; d < r.order; ++d)
			EXPECT_EQ(readAt<uint64_t>(s, 8 + 8 * d), t.shape()[d]);
		EXPECT_EQ(s.substr(8 + 8 * r.order), std::string(reinterpret_cast<const char*>(t.bytePtr()), r.bytes));

		// The round trip starts from a default tensor, so type, shape and elements must all come
		// from the stream.
		std::istringstream in(s);
		Tensor back;
		ASSERT_TRUE(back.deserialize(in));
		EXPECT_TRUE(back == t);
	}
}

TEST(Tensor, Int64ElementsAreNotTreatedAs32Bit)
{
	// The first and last values do not fit in 32 bits. Cut to their low halves they would read as
	// 0 and 5.
	const int64_t values[3] = {std::numeric_limits<int64_t>::min(), 0, (int64_t(1) << 33) + 5};
	Tensor t({3}, values);
	ASSERT_EQ(t.pixelType(), PixelType::Int);
	// pixelTypeSize() gives the host's size for Int, so code that sizes a tensor must ask the
	// tensor instead.
	EXPECT_NE(t.elementByteSize(), pixelTypeSize(PixelType::Int));
	EXPECT_EQ(t.toIntVector(), (std::vector<int64_t>{values[0], values[1], values[2]}));

	// This constructor gets untyped bytes and has to size them itself. Three elements must copy 24
	// bytes; at 4 bytes each it would copy 12 and the comparison would fail.
	Tensor raw({3}, PixelType::Int, t.bytePtr());
	EXPECT_TRUE(raw == t);
}

TEST(Tensor, TypedReadOutOfAnotherTypeLogsAndAnswersNothing)
{
	const int64_t i[1] = {3};
	const float f[1] = {3};
	const uint8_t u[1] = {3};
	Log::ScopedCapture capture;
	// A typed read does not convert: asking for the wrong type gives a result that tests false,
	// even though 3 is representable in all three types.
	EXPECT_FALSE(Tensor({1}, i).toFloatVector());
	EXPECT_FALSE(Tensor({1}, f).toIntVector());
	EXPECT_FALSE(Tensor({1}, f).toUByteVector());
	EXPECT_TRUE(capture->contains("Float vector requested, but Tensor is not float", Log::Error));
	EXPECT_TRUE(capture->contains("Int vector requested, but Tensor is not int", Log::Error));
	EXPECT_TRUE(capture->contains("uint8 vector requested, but Tensor is not uint8", Log::Error));
	EXPECT_EQ(Tensor({1}, f).toFloatVector(), std::vector<float>{3});
	EXPECT_EQ(Tensor({1}, u).toUByteVector(), std::vector<uint8_t>{3});
	for (const auto& e : capture->entries())
		EXPECT_EQ(e.category, "ML.Tensor");
}

TEST(Tensor, PaddingBytesOfTheLastWordAreZero)
{
	const uint8_t u[3] = {0xFF, 0xFF, 0xFF};
	Tensor t({3}, u);
	// Three bytes fill the low part of the word, and the five above them must be zero. Leftover
	// memory there would change the word's value.
	EXPECT_EQ(t.buffer()[0], 0xFFFFFFull);
	// A null data pointer is allowed and gives zeroed elements.
	Tensor zeros({2, 2}, PixelType::Float, nullptr);
	EXPECT_EQ(zeros.toFloatVector(), std::vector<float>(4, 0.0f));
}

TEST(Tensor, DefaultAndUnsupportedTypesHaveNoElementSize)
{
	Log::ScopedCapture capture;
	Tensor t;
	EXPECT_EQ(t.pixelType(), PixelType::Byte);
	EXPECT_EQ(t.order(), 0u);
	// An order of 0 counts as no elements here, not as a scalar with one element.
	EXPECT_EQ(t.numElements(), 0u);
	EXPECT_EQ(t.byteSize(), 0u);
	EXPECT_TRUE(capture->contains("ByteSize of Unknown type request", Log::Error));
	// Just the type code and the order are written, as there are no dimensions and no elements.
	EXPECT_EQ(serialized(t).size(), 8u);

	const uint8_t bytes[8] = {1, 2, 3, 4, 5, 6, 7, 8};
	// Double has no element size in a tensor, so the given bytes are not stored. The shape is
	// kept, and the stream still carries the header and one dimension.
	Tensor d({2}, PixelType::Double, bytes);
	EXPECT_TRUE(d.buffer().empty());
	EXPECT_EQ(serialized(d).size(), 4u + 4 + 8);
}

TEST(Tensor, MoveLeavesADefaultTensorAndCopiesAreIndependent)
{
	const float f[2] = {1, 2};
	Tensor a({2}, f);
	Tensor copy = a;
	// If the two shared a buffer, this change would show in both and they would still compare
	// equal.
	copy.bytePtr()[0] ^= 0xFF;
	EXPECT_FALSE(copy == a);
	Tensor moved = std::move(a);
	EXPECT_EQ(moved.toFloatVector(), (std::vector<float>{1, 2}));
	// Reading the source after the move is intended: it must be back in the default state, not
	// merely valid.
	EXPECT_EQ(a.order(), 0u);
	EXPECT_EQ(a.pixelType(), PixelType::Byte);
}

TEST(TensorDeserialize, BadStreamsFailAndLeaveTheTensorUnchanged)
{
	const float f[6] = {1, 2, 3, 4, 5, 6};
	const std::string full = serialized(Tensor({2, 3}, f));
	const uint8_t u[1] = {42};
	// It differs from the streamed tensor in type, shape and data, so a failed read that had
	// already stored one of them would show.
	const Tensor original({1}, u);

	struct Row
	{
		const char* name;
		std::string bytes;
	};
	// Shape sizes whose product wraps around 64 bits, and a huge but representable size with no bytes behind it.
	std::string overflow = full.substr(0, 8);
	std::string huge = full.substr(0, 8);
	// 2^33 * 2^33 is 2^66, which wraps to 0. An unchecked product would therefore look like an
	// empty tensor and the read would succeed.
	for (uint64_t s : {uint64_t(1) << 33, uint64_t(1) << 33})
		overflow += std::string(reinterpret_cast<const char*>(&s), 8);
	// 2^20 * 2^20 is 2^40 elements, or 2^42 bytes as floats. The number is valid, so it has to be
	// refused because the stream ends after the shape.
	for (uint64_t s : {uint64_t(1) << 20, uint64_t(1) << 20})
		huge += std::string(reinterpret_cast<const char*>(&s), 8);
	const Row rows[] = {
	    {"ends inside the element bytes", full.substr(0, full.size() - 3)},
	    {"ends inside the shape", full.substr(0, 12)},
	    {"ends inside the header", full.substr(0, 3)},
	    {"element count overflows", overflow},
	    {"more element bytes than the stream holds", huge},
	};
	for (const Row& r : rows)
	{
		SCOPED_TRACE(r.name);
		// A new capture for each row keeps an earlier row's message from satisfying the check.
		Log::ScopedCapture capture;
		Tensor t = original;
		std::istringstream in(r.bytes);
		EXPECT_FALSE(t.deserialize(in));
		EXPECT_TRUE(capture->contains("Failure during deserialization", Log::Error));
		EXPECT_TRUE(t == original);
	}

	Log::ScopedCapture capture;
	std::istringstream bad(full);
	// The bytes are complete and valid, so only the stream's state can cause the failure.
	bad.setstate(std::ios::failbit);
	Tensor t = original;
	EXPECT_FALSE(t.deserialize(bad));
	EXPECT_TRUE(t == original);
	std::ostringstream badOut;
	badOut.setstate(std::ios::badbit);
	EXPECT_FALSE(original.serialize(badOut));
}

TEST(TensorDeserialize, StreamsThatCannotSeekAreReadAsTheyArrive)
{
	const float f[6] = {1, 2, 3, 4, 5, 6};
	const Tensor source({2, 3}, f);
	const std::string full = serialized(source);

	ForwardOnlyBuffer whole(full);
	std::istream in(&whole);
	Tensor t;
	ASSERT_TRUE(t.deserialize(in));
	EXPECT_TRUE(t == source);

	Log::ScopedCapture capture;
	// One byte of 48 is missing. Without seeking, the shortage shows only when the elements are
	// read, and the tensor must still stay at its default.
	ForwardOnlyBuffer cut(full.substr(0, full.size() - 1));
	std::istream shortIn(&cut);
	Tensor u;
	EXPECT_FALSE(u.deserialize(shortIn));
	EXPECT_EQ(u.order(), 0u);
}

TEST(Tensor, ShapesTooLargeForMemoryAreRefusedBeforeAllocating)
{
	const std::vector<size_t> shape = {size_t(1) << 40, size_t(1) << 40};
	EXPECT_THROW(Tensor(shape, PixelType::Float, nullptr), std::length_error);
	EXPECT_FALSE(Tensor::checkedByteSize(shape, PixelType::Float));
	// A zero dimension makes the size 0, although 2^62 elements of 8 bytes would not fit on their
	// own.
	EXPECT_EQ(Tensor::checkedByteSize({size_t(1) << 62, 0}, PixelType::Int), size_t(0));
	// With a 64-bit size_t this is 2^61 elements. The count fits, but times 8 it is 2^64, one past
	// the largest value, so the byte size needs its own check.
	EXPECT_FALSE(Tensor::checkedByteSize({std::numeric_limits<size_t>::max() / 8 + 1}, PixelType::Int));
}

TEST(TensorSet, AccessDimensionAndValueEquality)
{
	const float f[1] = {1};
	// This tensor has order 3 and the other two have order 1, so the set's dimension of 3 does not
	// come from the last one.
	auto a = std::make_shared<Tensor>(std::vector<size_t>{4, 5, 6}, PixelType::Float, nullptr);
	auto b = std::make_shared<Tensor>(std::vector<size_t>{1}, f);
	auto c = std::make_shared<Tensor>(std::vector<size_t>{1}, f);
	TensorSet set({a, b, c});
	EXPECT_EQ(set.size(), 3);
	EXPECT_EQ(set.dimension(), 3);
	EXPECT_EQ(TensorSet().dimension(), 0);
	EXPECT_EQ(set.getShared(2), c);
	EXPECT_EQ(set.describe(), "TensorSet");

	Log::ScopedCapture capture;
	EXPECT_EQ(set.getShared(5), nullptr);
	ASSERT_EQ(capture->entries().size(), 1u);
	EXPECT_EQ(capture->entries()[0].message, "Accessing TensorSet out of bounds: 5/3");
	EXPECT_EQ(capture->entries()[0].category, "ML.TensorSet");

	// These are new tensors with equal contents, so the comparison has to look at values and not
	// at pointers.
	TensorSet other({std::make_shared<Tensor>(*a), std::make_shared<Tensor>(*b), std::make_shared<Tensor>(*c)});
	EXPECT_TRUE(set == other);
	other.tensors.pop_back();
	EXPECT_TRUE(set != other);
	EXPECT_TRUE(TensorSet() == TensorSet());
}

TEST(TensorSet, CopiesShareTensorsAndMovesEmptyTheSource)
{
	auto t = std::make_shared<Tensor>(std::vector<size_t>{2}, PixelType::UByte, nullptr);
	TensorSet set(t);
	set.setName("features");
	TensorSet copy(set);
	EXPECT_EQ(copy.getShared(0), t);
	EXPECT_EQ(copy.name(), "features");

	TensorSet moved(std::move(set));
	EXPECT_EQ(moved.size(), 1);
	EXPECT_EQ(moved.name(), "features");
	// The moved-from set must have lost both its tensors and its name.
	EXPECT_EQ(set.size(), 0);
	EXPECT_EQ(set.name(), "");
}
