/*
 * Checks how pixel values survive a change of the type or mapping a frame stores them in. frameOf
 * writes raw stored numbers into a frame and valuesOf reads them back through the frame's mapping,
 * so a test can take the values before a change and compare them afterwards. Tables of cases drive
 * holdValuesInPlace, which keeps each buffer, and realValueType followed by withRealValues, which
 * gives a converted frame for each input. The remaining tests compare the row loops with pixelCast
 * element by element and retype a bare buffer.
 */
#include "host/imaging/MemImage.h"
#include "host/imaging/PixelCast.h"
#include "host/imaging/PixelRows.h"
#include "host/imaging/io/ImageIoUtils.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>

using namespace Quorvane;

namespace
{
	/// A frame of the type and mapping holding the stored values given.
	std::unique_ptr<MemImage> frameOf(PixelType type, double scale, double shift, const std::vector<double>& stored)
	{
		ImageDescriptor d(type, int(stored.size()), 1, 1);
		d.scale = scale;
		d.shift = shift;
		d.spacing = Eigen::Vector3d(0.5, 2, 3);
		auto mem = MemImage::create(d, MemImage::Fill::Uninitialized);
		// Shift 0 and scale 1 put the numbers into the buffer as given, since they are stored
		// values already; the descriptor's own mapping first comes in when valuesOf reads them.
		PixelRows::store(type, stored.data(), stored.size(), mem->data(), 0.0, 1.0, true);
		return mem;
	}

	// Applies the descriptor's mapping, so stored 4095 with scale 1 and shift 1024 reads as 3071.
	// Frames of different types therefore compare equal here when they stand for the same values.
	std::vector<double> valuesOf(const MemImage& mem)
	{
		const ImageDescriptor& d = mem.descriptor();
		std::vector<double> v(mem.numberOfElements());
		PixelRows::load(d.pixelType, mem.data(), v.size(), v.data(), d.shift, d.scale, false);
		return v;
	}
} // namespace

// Several rows sit on a type limit: 33791 - 1024 = 32767 just fits Short, while -8193 / 0.25 =
// -32772 does not. Whole results alone are not enough: "thirds" divides out to 0, 3 and 6, and
// "floats" gives whole numbers too, yet both keep their mapping.
TEST(ValueTypes, WholeValuesAreHeldInPlaceInATypeOfTheStoredSize)
{
	// value = stored / scale - shift
	const struct
	{
		const char* name;
		PixelType type;
		double scale, shift;
		// One type is settled for the whole list. In "values beyond the signed type" the first
		// frame gives -1024 and 3071, which fit Short, but 33792 in the second gives 32768, so
		// both stay mapped.
		std::vector<std::vector<double>> frames;
		PixelType held; ///< the type the values are held in; the stored type where the mapping stays
		bool mapped;
	} cases[] = {
	    {"CT stored unsigned", PixelType::UShort, 1, 1024, {{0, 4095, 1024}, {33791, 12, 0}}, PixelType::Short, false},
	    {"CT stored signed", PixelType::Short, 1, 1024, {{-31744, 4095, 1024}}, PixelType::Short, false},
	    {"values beyond the signed type", PixelType::UShort, 1, 1024, {{0, 4095}, {33792, 1}}, PixelType::UShort, true},
	    {"raised within the signed type", PixelType::Short, 1, -5, {{-5, 100, 32762}}, PixelType::Short, false},
	    {"raised into the unsigned type", PixelType::Short, 1, -10, {{-10, 100, 32762}}, PixelType::UShort, false},
	    {"doubled", PixelType::Byte, 0.5, 0, {{-64, 63, 1}}, PixelType::Byte, false},
	    {"negated", PixelType::UByte, -1, 0, {{0, 128, 7}}, PixelType::Byte, false},
	    {"quadrupled beyond", PixelType::Short, 0.25, 0, {{-8193, 0}}, PixelType::Short, true},
	    {"halves", PixelType::UShort, 2, 0, {{0, 1, 2}}, PixelType::UShort, true},
	    {"thirds", PixelType::UShort, 1.0 / 3, 0, {{0, 1, 2}}, PixelType::UShort, true},
	    {"a shift of a half", PixelType::UShort, 1, 0.5, {{0, 1, 2}}, PixelType::UShort, true},
	    {"floats", PixelType::Float, 1, 1024, {{0, 1, 2}}, PixelType::Float, true},
	    {"32 bits", PixelType::UInt, 1, 2147483648.0, {{0, 4294967295.0}}, PixelType::Int, false},
	};
	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.name);
		std::vector<std::unique_ptr<MemImage>> frames;
		std::vector<std::vector<double>> values;
		std::vector<const void*> buffers;
		for (const std::vector<double>& stored : c.frames)
		{
			frames.push_back(frameOf(c.type, c.scale, c.shift, stored));
			// Values and buffer addresses are noted before the call, because it changes these same
			// frames and leaves no earlier state to compare with.
			values.push_back(valuesOf(*frames.back()));
			buffers.push_back(frames.back()->data());
		}
		ImageIo::holdValuesInPlace(frames);
		for (size_t f = 0; f < frames.size(); ++f)
		{
			const ImageDescriptor& d = frames[f]->descriptor();
			EXPECT_EQ(d.pixelType, c.held);
			EXPECT_EQ(d.storesValues(), !c.mapped);
			EXPECT_EQ(d.spacing, Eigen::Vector3d(0.5, 2, 3));
			EXPECT_EQ(frames[f]->data(), buffers[f]) << "the buffer stays";
			EXPECT_EQ(valuesOf(*frames[f]), values[f]);
		}
	}

	// Frames of two mappings stay as they are.
	std::vector<std::unique_ptr<MemImage>> mixed;
	mixed.push_back(frameOf(PixelType::UShort, 1, 1024, {0, 1}));
	// Either frame alone would fit Short, with values -1024 and -1023 or -1000 and -999; the
	// differing shift is what keeps both unchanged.
	mixed.push_back(frameOf(PixelType::UShort, 1, 1000, {0, 1}));
	ImageIo::holdValuesInPlace(mixed);
	EXPECT_EQ(mixed[0]->descriptor().pixelType, PixelType::UShort);
	EXPECT_EQ(mixed[1]->descriptor().shift, 1000);
}

// The chosen type has to reproduce the values of all frames: 255 / 2 = 127.5 is exact in Float, 3
// / 10 needs Double. In "one frame wider" 40000 - 1024 = 38976 is past Short and -1024 rules out
// UShort, which leaves Int.
TEST(ValueTypes, RealValuesTakeTheNarrowestTypeOfAllFramesValues)
{
	const struct
	{
		const char* name;
		PixelType type;
		double scale, shift;
		std::vector<std::vector<double>> frames;
		// Empty where the stored numbers are the values themselves, as with scale 1 and shift 0;
		// no conversion is tried then.
		std::optional<PixelType> real;
	} cases[] = {
	    {"values already", PixelType::UShort, 1, 0, {{0, 65535}}, std::nullopt},
	    {"CT", PixelType::UShort, 1, 1024, {{0, 4095}, {1024, 1}}, PixelType::Short},
	    {"one frame wider", PixelType::UShort, 1, 1024, {{0, 1279}, {1024, 40000}}, PixelType::Int},
	    {"bytes", PixelType::UShort, 1, 1024, {{1024, 1279}, {1100, 1024}}, PixelType::UByte},
	    {"halves", PixelType::UByte, 2, 0, {{0, 255}}, PixelType::Float},
	    {"tenths", PixelType::UByte, 10, 0, {{0, 3}}, PixelType::Double},
	    {"beyond 32 bits", PixelType::UInt, 1, 1, {{0, 4294967295.0}}, PixelType::Double},
	};
	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.name);
		std::vector<std::unique_ptr<MemImage>> frames;
		std::vector<const MemImage*> view;
		for (const std::vector<double>& stored : c.frames)
		{
			frames.push_back(frameOf(c.type, c.scale, c.shift, stored));
			view.push_back(frames.back().get());
		}
		const std::optional<PixelType> real = ImageIo::realValueType(view);
		EXPECT_EQ(real, c.real);
		if (!real)
			continue;
		for (const MemImage* frame : view)
		{
			const auto converted = ImageIo::withRealValues(*frame, *real);
			ASSERT_TRUE(converted);
			EXPECT_EQ(converted->descriptor().pixelType, *real);
			EXPECT_TRUE(converted->descriptor().storesValues());
			const std::vector<double> want = valuesOf(*frame), got = valuesOf(*converted);
			for (size_t i = 0; i < want.size(); ++i)
				EXPECT_EQ(got[i], *real == PixelType::Float ? double(float(want[i])) : want[i]) << i;
		}
	}
}

TEST(ValueTypes, RowConversionsMatchTheOneValueRuleOnRandomData)
{
	// Long rows of random stored values through the row loops (vectorised, and picked for the processor), against
	// the value rule written out one element at a time.
	std::mt19937_64 random(96);
	// After shift and scale this spans about -52487 to 52513, beyond what the 8 and 16 bit types
	// hold, so saturation is exercised along with rounding.
	std::uniform_real_distribution<double> any(-70000.0, 70000.0);
	// 10007 is 16 * 625 + 7, so a loop taking 16 elements at a time still has a tail to finish.
	const size_t n = 10007;
	std::vector<double> in(n), rows(n), one(n);
	for (double& v : in)
		v = any(random);
	in[0] = std::nan("");
	in[1] = -0.0;
	in[2] = 0.49999999999999994;
	in[3] = -2.5;
	for (PixelType type : {PixelType::Byte, PixelType::UByte, PixelType::Short, PixelType::UShort, PixelType::Int, PixelType::UInt,
	                       PixelType::Float, PixelType::Double})
	{
		SCOPED_TRACE(pixelTypeName(type));
		const double shift = 17.25, scale = 0.75;
		std::vector<uint8_t> stored(n * pixelTypeSize(type));
		PixelRows::store(type, in.data(), n, stored.data(), shift, scale, false);
		dispatchPixelType(type,
		                  [&](auto tag)
		                  {
			                  using T = decltype(tag);
			                  const T* s = reinterpret_cast<const T*>(stored.data());
			                  for (size_t i = 0; i < n; ++i)
			                  {
				                  const T expected = pixelCast<T>((in[i] + shift) * scale);
				                  // Bits are compared, not values, because a NaN is unequal to
				                  // itself and -0.0 equals 0.0.
				                  EXPECT_EQ(std::memcmp(&s[i], &expected, sizeof(T)), 0) << i;
				                  // Computed from the stored element and not from the input, as
				                  // rounding has already changed it: 100 maps to 87.9375, is held
				                  // as 88 in an integer type and returns as about 100.083.
				                  one[i] = double(s[i]) / scale - shift;
			                  }
		                  });
		PixelRows::load(type, stored.data(), n, rows.data(), shift, scale, false);
		EXPECT_EQ(std::memcmp(rows.data(), one.data(), n * sizeof(double)), 0);
	}
}

TEST(ValueTypes, ABufferIsRetypedOnlyToATypeOfItsSize)
{
	auto mem = MemImage::create(ImageDescriptor(PixelType::UShort, 4, 3, 2), MemImage::Fill::Zeros);
	static_cast<uint16_t*>(mem->data())[5] = 0xffff;
	const void* buffer = mem->data();
	ImageDescriptor d(PixelType::Short, 4, 3, 2);
	auto retyped = MemImage::retyped(std::move(mem), d);
	EXPECT_EQ(retyped->data(), buffer);
	ASSERT_TRUE(retyped->typed<int16_t>());
	// 0xffff reread as a signed 16 bit number is -1; a value conversion would have saturated to
	// 32767 instead.
	EXPECT_EQ(retyped->typed<int16_t>()->pointer()[5], -1);
	// Int takes 4 bytes an element where the buffer has 2, so the call must throw. It is also
	// handed the frame by move, which is why it comes last.
	EXPECT_THROW(MemImage::retyped(std::move(retyped), ImageDescriptor(PixelType::Int, 4, 3, 2)), std::invalid_argument);
}
