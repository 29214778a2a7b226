/*
 * Checks how an image's size, memory layout and placement in the world are computed, and how its
 * memory is allocated, copied and refused. The descriptor tests go from byte counts and indices to
 * tolerant comparison, pixel-to-world mapping and a round trip through Properties. The memory
 * tests write at the far end of buffers of several sizes, so that a partial clear or copy shows
 * up. The refusal tests compare the start of the error text, which names the requested size before
 * any rounding or wrapping to int.
 */
#include "host/core/Properties.h"
#include "host/imaging/ImageAllocation.h"
#include "host/imaging/ImageDescriptor.h"
#include "host/imaging/SharedImage.h"

#include <Eigen/Geometry>
#include <cstring>
#include <functional>
#include <gtest/gtest.h>
#include <random>

using namespace Quorvane;

namespace
{
	// The product applies the rotation first and the translation second, so t is given in world
	// axes and is not rotated.
	Eigen::Matrix4d rotationZ(double degrees, const Eigen::Vector3d& t = Eigen::Vector3d::Zero())
	{
		Eigen::Affine3d a = Eigen::Translation3d(t) * Eigen::AngleAxisd(degrees * M_PI / 180.0, Eigen::Vector3d::UnitZ());
		return a.matrix();
	}
} // namespace

TEST(ImageDescriptor, DimensionAndSizes)
{
	struct Row
	{
		Eigen::Vector3i dims;
		int channels;
		PixelType type;
		int dimension;
		uint64_t bytes;
	};
	// Bytes are pixels times channels times the size of the stored type: 7 * 2 * 2 = 28 for the
	// second row. Trailing axes of one pixel do not raise the dimension, yet a single pixel still
	// has dimension 1. An axis of zero gives dimension 0, no bytes and an invalid descriptor.
	const Row rows[] = {
	    {{1, 1, 1}, 1, PixelType::UByte, 1, 1},    {{7, 1, 1}, 2, PixelType::Short, 1, 28},   {{4, 3, 1}, 3, PixelType::Float, 2, 144},
	    {{4, 3, 2}, 1, PixelType::Double, 3, 192}, {{4, 3, 2}, 2, PixelType::HFloat, 3, 192}, // half floats are held as floats
	    {{0, 3, 2}, 1, PixelType::Int, 0, 0},
	};
	for (const Row& r : rows)
	{
		ImageDescriptor d(r.type, r.dims, r.channels);
		EXPECT_EQ(d.dimension(), r.dimension) << r.dims.transpose();
		EXPECT_EQ(d.byteSize(), r.bytes) << r.dims.transpose();
		EXPECT_EQ(d.isValid(), r.bytes > 0);
	}
	// The 4.9e9 pixels already exceed what 32 bits can count, before the two bytes per pixel are
	// applied.
	ImageDescriptor big(PixelType::UShort, 70000, 70000, 1, 1);
	EXPECT_EQ(big.byteSize(), uint64_t(70000) * 70000 * 2); // no 32-bit overflow
	EXPECT_EQ(big.index(69999, 69999, 0), uint64_t(70000) * 70000 - 1);
}

TEST(ImageDescriptor, ExtentAndIndex)
{
	ImageDescriptor d(PixelType::Float, 4, 3, 2, 3);
	d.setSpacing({0.5, 2.0, 3.0});
	EXPECT_TRUE(d.extent().isApprox(Eigen::Vector3d(2.0, 6.0, 6.0)));
	// Channels vary fastest, then x, y and z. Here the index is ((1 * 3 + 2) * 4 + 1) * 3 + 2 =
	// 65.
	EXPECT_EQ(d.index(1, 2, 1, 2), uint64_t(((1 * 3 + 2) * 4 + 1) * 3 + 2));
	EXPECT_DOUBLE_EQ(d.storageToValue(d.valueToStorage(3.25)), 3.25);
}

TEST(ImageDescriptor, IsApproxFlags)
{
	ImageDescriptor a(PixelType::Float, 8, 8, 4, 1);
	a.setSpacing({1.0, 1.0, 2.0});
	const int geometry = 0x51;            // dimensions, spacing, metric flag
	const int geometryAndChannels = 0x71; // … and channels
	struct Row
	{
		const char* what;
		std::function<void(ImageDescriptor&)> change;
		// The masks differ only in bit 0x20, so the first two columns differ only in the channels
		// row. Without a mask the comparison also covers the pixel type and the shift.
		bool at51, at71, atAll;
	};
	const Row rows[] = {
	    {"nothing", [](ImageDescriptor&) {}, true, true, true},
	    {"pixel type", [](ImageDescriptor& d) { d.pixelType = PixelType::UShort; }, true, true, false},
	    {"channels", [](ImageDescriptor& d) { d.channels = 3; }, true, false, false},
	    {"shift", [](ImageDescriptor& d) { d.shift = 2.0; }, true, true, false},
	    {"spacing within tolerance", [](ImageDescriptor& d) { d.spacing.z() = 2.0 + 1e-7; }, true, true, true},
	    {"spacing", [](ImageDescriptor& d) { d.spacing.z() = 2.1; }, false, false, false},
	    {"dimensions", [](ImageDescriptor& d) { d.width = 9; }, false, false, false},
	    {"metric flag", [](ImageDescriptor& d) { d.isMetric = false; }, false, false, false},
	};
	for (const Row& r : rows)
	{
		ImageDescriptor b = a;
		r.change(b);
		EXPECT_EQ(a.isApprox(b, geometry), r.at51) << r.what;
		EXPECT_EQ(a.isApprox(b, geometryAndChannels), r.at71) << r.what;
		EXPECT_EQ(a.isApprox(b), r.atAll) << r.what;
	}
}

TEST(ImageDescriptor, PixelToWorldWithRotatedMatrix)
{
	ImageDescriptor d(PixelType::Float, 4, 3, 2);
	d.setSpacing({1.0, 2.0, 3.0});
	SharedImage img(d);
	img.setMatrixToWorld(rotationZ(90.0, {10.0, 20.0, 30.0}));
	// matrix() is the inverse of the matrix to world, so setting one has to update what the other
	// returns.
	EXPECT_TRUE(img.matrix().isApprox(rotationZ(90.0, {10.0, 20.0, 30.0}).inverse()));

	// Pixel (0,0,0) lies at (-1.5, -2, -1.5) in image coordinates; rotating by 90° about z gives (2, -1.5, -1.5).
	struct Row
	{
		Eigen::Vector3d pixel, world;
	};
	// Second row: (3, 2, 1) less the centre (1.5, 1, 0.5), times the spacing, is (1.5, 2, 1.5).
	// The rotation makes it (-2, 1.5, 1.5) and the translation (8, 21.5, 31.5).
	const Row rows[] = {
	    {{0, 0, 0}, {12.0, 18.5, 28.5}}, {{3, 2, 1}, {8.0, 21.5, 31.5}}, {{1.5, 1, 0.5}, {10.0, 20.0, 30.0}}, // the centre of the grid
	};
	for (const Row& r : rows)
	{
		EXPECT_TRUE(img.pixelToWorld(r.pixel).isApprox(r.world, 1e-12)) << img.pixelToWorld(r.pixel).transpose();
		// An absolute distance is used because isApprox is relative to the vectors' size and would
		// reject tiny rounding errors against pixel (0, 0, 0).
		EXPECT_LT((img.worldToPixel(r.world) - r.pixel).norm(), 1e-12);
	}
	EXPECT_TRUE(img.descriptorWorld().pixelToWorldMatrix().isApprox(img.pixelToWorldMatrix()));
}

TEST(ImageDescriptor, WorldDescriptorCompatibility)
{
	ImageDescriptor d(PixelType::Float, 4, 4, 1);
	ImageDescriptorWorld a(d, rotationZ(30.0));
	ImageDescriptorWorld b = a;
	b.descriptor.pixelType = PixelType::UByte; // the type does not matter for the grid
	EXPECT_TRUE(a.isSpatiallyCompatible(b));
	// The dimensions and spacing still agree, so the moved origin alone must break compatibility.
	b.matrixToWorld(0, 3) += 0.1;
	EXPECT_FALSE(a.isSpatiallyCompatible(b));
}

TEST(ImageDescriptor, PropertiesRoundTrip)
{
	ImageDescriptor d(PixelType::Short, 5, 6, 7, 2);
	d.setSpacing({0.5, 0.25, 3.0}, false);
	d.shift = -1024.0;
	d.scale = 0.5;
	ImageDescriptorWorld w(d, rotationZ(45.0, {1, 2, 3}));
	Properties p;
	w.configuration(p);
	ImageDescriptorWorld back;
	back.configure(p);
	// The descriptor has to come back exactly equal; the matrix is covered by the tolerant
	// comparison that follows.
	EXPECT_EQ(back.descriptor, d);
	EXPECT_TRUE(back.isApprox(w));
}

TEST(MemImage, ZeroFilledSmallAndLargeBuffers)
{
	// Small buffers and large ones (mapped separately) both start zeroed, copy and free alike.
	for (int width : {8, 1024})
	{
		// The two widths give buffers of 768 bytes and 12 MiB.
		const ImageDescriptor d(PixelType::Float, width, width, 3);
		auto img = MemImage::create(d);
		auto* t = img->typed<float>();
		ASSERT_NE(t, nullptr);
		// Asking for a type other than the stored one yields null rather than a reinterpreted
		// buffer.
		EXPECT_EQ(img->typed<double>(), nullptr);
		const uint64_t n = d.numberOfElements();
		EXPECT_EQ(t->pointer()[0], 0.0f);
		EXPECT_EQ(t->pointer()[n - 1], 0.0f);
		EXPECT_EQ(t->pointer()[n / 2], 0.0f);
		// Marking the last element proves that clone() and zeros() reach the end of the buffer.
		t->pointer()[n - 1] = 4.0f;
		auto copy = img->clone();
		EXPECT_EQ(copy->typed<float>()->pointer()[n - 1], 4.0f);
		img->zeros();
		// Reading through the old pointer is valid because zeros() clears the buffer in place.
		EXPECT_EQ(t->pointer()[n - 1], 0.0f);
	}
	// An empty image is a wrong argument, while one too large is an allocation failure. The second
	// request needs 2^93 bytes, which does not fit in 64 bits and must not wrap to a small size.
	EXPECT_THROW(MemImage::create(ImageDescriptor(PixelType::Float, 0, 1, 1)), std::invalid_argument);
	EXPECT_THROW(MemImage::create(ImageDescriptor(PixelType::Double, 1 << 30, 1 << 30, 1 << 30)), std::bad_alloc);
}

TEST(MemImage, ClonesHoldTheSameBytesAtEverySize)
{
	// Below the copy's chunk, whole chunks, and enough chunks to be copied by several threads with a part left over.
	std::mt19937_64 random(3);
	for (int bytes : {100, 1 << 20, (9 << 20) + 12345, (32 << 20) + 1})
	{
		// The zero fill can be skipped because the loop below writes every byte before anything
		// reads it.
		auto img = MemImage::create(ImageDescriptor(PixelType::UByte, bytes, 1, 1), MemImage::Fill::Uninitialized);
		auto* p = static_cast<uint8_t*>(img->data());
		for (int i = 0; i < bytes; ++i)
			p[i] = uint8_t(random());
		const auto copy = img->clone();
		ASSERT_EQ(copy->byteSize(), img->byteSize());
		EXPECT_EQ(std::memcmp(copy->data(), img->data(), size_t(bytes)), 0) << bytes << " bytes";
	}
}

TEST(ImageAllocation, RefusesWhatCanNeverBeHeldNamingItsSize)
{
	const uint64_t memory = machineMemoryBytes();
	ASSERT_GT(memory, 0u);
	EXPECT_EQ(checkedImageBytes(ImageDescriptor(PixelType::Float, 4, 3, 2, 5)), 4u * 3u * 2u * 5u * 4u);
	EXPECT_EQ(describeImageSize(ImageDescriptor(PixelType::UByte, 4, 3, 2, 1)), "4 x 3 x 2 pixels x 1 channel of " + pixelTypeName(PixelType::UByte));

	// The first size is 10^15 pixels of 4 bytes. The second has few pixels but a billion channels:
	// 33800 * 10^9 bytes. The third, 2^123 bytes, is beyond 64-bit integers and is therefore
	// reported in rounded form.
	const struct
	{
		ImageDescriptor descriptor;
		std::string message;
	} refused[] = {
	    {ImageDescriptor(PixelType::Float, 100000, 100000, 100000),
	     "Cannot allocate an image of 100000 x 100000 x 100000 pixels x 1 channel of " + pixelTypeName(PixelType::Float) +
	         ": 4000000000000000 bytes, more than " + machineMemoryText()},
	    {ImageDescriptor(PixelType::UByte, 65, 65, 8, 1000000000),
	     "Cannot allocate an image of 65 x 65 x 8 pixels x 1000000000 channels of " + pixelTypeName(PixelType::UByte) + ": 33800000000000 bytes"},
	    {ImageDescriptor(PixelType::Double, 1 << 30, 1 << 30, 1 << 30, 1 << 30),
	     "Cannot allocate an image of 1073741824 x 1073741824 x 1073741824 pixels x 1073741824 channels of " +
	         pixelTypeName(PixelType::Double) + ": 1.06e+37 bytes, more than " + machineMemoryText()},
	};
	for (const auto& c : refused)
	{
		// The check itself, the memory image and the shared image must all refuse with the same
		// message.
		for (const auto& attempt : std::vector<std::function<void()>>{[&] { checkedImageBytes(c.descriptor); },
		                                                              [&] { MemImage::create(c.descriptor); },
		                                                              [&] { SharedImage image(c.descriptor); }})
		{
			try
			{
				attempt();
				ADD_FAILURE() << c.message;
			}
			catch (const std::bad_alloc& e)
			{
				// The error is caught as std::bad_alloc, so handlers for ordinary allocation
				// failures see it too; the cast confirms the more specific type.
				EXPECT_NE(dynamic_cast<const ImageAllocationError*>(&e), nullptr);
				// rfind with position 0 can match only at the start, so this is a prefix test and
				// further text may follow.
				EXPECT_EQ(std::string(e.what()).rfind(c.message, 0), 0u) << e.what();
			}
		}
	}
}

TEST(ImageAllocation, SizesWorkedOutInFloatingPointAreCheckedBeforeTheyBecomeInts)
{
	const uint64_t memory = machineMemoryBytes();
	ASSERT_GT(memory, 0u);
	// With one byte per pixel, the byte counts in the messages equal the pixel counts.
	const ImageDescriptor bytes(PixelType::UByte, 1, 1, 1);
	EXPECT_EQ(checkedDimensions(Eigen::Vector3d(16, 16, 13), bytes), Eigen::Vector3i(16, 16, 13));
	const struct
	{
		// The sizes stay doubles because the first three rows hold an axis no int can represent.
		// For the second, 4800000000 * 24 * 20 is about 2.3e+12 bytes.
		Eigen::Vector3d wanted;
		std::string message;
	} refused[] = {
	    // One past the longest axis: 2 GiB of bytes, which any machine that builds this holds.
	    {Eigen::Vector3d(2147483648.0, 1, 1),
	     "Cannot allocate an image of 2147483648 x 1 x 1 pixels x 1 channel of " + pixelTypeName(PixelType::UByte) +
	         ": an image axis holds at most 2147483647 pixels"},
	    // A size an int would wrap (to 505032704) is named whole.
	    {Eigen::Vector3d(4800000000.0, 24, 20),
	     "Cannot allocate an image of 4800000000 x 24 x 20 pixels x 1 channel of " + pixelTypeName(PixelType::UByte) +
	         ": 2.3e+12 bytes, more than " + machineMemoryText()},
	    {Eigen::Vector3d(1e30, 1, 1),
	     "Cannot allocate an image of 1e+30 x 1 x 1 pixels x 1 channel of " + pixelTypeName(PixelType::UByte) + ": 1e+30 bytes, more than"},
	    // Within an int's range, the size the machine cannot hold is checkedImageBytes' refusal.
	    {Eigen::Vector3d(100000, 100000, 100000),
	     "Cannot allocate an image of 100000 x 100000 x 100000 pixels x 1 channel of " + pixelTypeName(PixelType::UByte) +
	         ": 1000000000000000 bytes, more than " + machineMemoryText()},
	};
	for (const auto& c : refused)
	{
		try
		{
			checkedDimensions(c.wanted, bytes);
			ADD_FAILURE() << c.message;
		}
		catch (const ImageAllocationError& e)
		{
			EXPECT_EQ(std::string(e.what()).rfind(c.message, 0), 0u) << e.what();
		}
	}
}
