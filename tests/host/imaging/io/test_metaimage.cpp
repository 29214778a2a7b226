/*
 * Checks MetaImage files from both sides: images saved to a temporary folder are loaded again and
 * compared with the originals in memory, and headers and pixel bytes put together by hand test the
 * reader apart from the writer. Placements and spacings are mostly chosen exact in binary, so most
 * comparisons are bit for bit. Failing loads are expected to give null, fill the error text and
 * log the same message, which is why a log capture has to be in place before the call. Each test
 * works in a folder of its own and shares no files with the others.
 */
#include "host/files/Filesystem.h"
#include "host/core/Log.h"
#include "host/imaging/io/IoAlgorithmRegistry.h"
#include "host/imaging/io/MetaImage.h"
#include "host/imaging/io/MetaImageIoAlgorithm.h"
#include "host/imaging/SharedImageSet.h"

#include "host/imaging/ImageIoTestUtils.h"

#include <gtest/gtest.h>

#include <Eigen/Geometry>
#include <zlib.h>

using namespace Quorvane;
using namespace Quorvane::TestUtils;

namespace
{
	/// Image-to-world matrices whose products and inverses are exact in binary floating point, so that a round
	/// trip can be compared bit for bit: axis permutations with signs and dyadic translations.
	Eigen::Matrix4d exactPlacement(int variant)
	{
		Eigen::Matrix4d m = Eigen::Matrix4d::Identity();
		// Odd variants turn by 90 degrees about z. The values are filled in row by row, so the
		// columns, which are the image axes in the world, are (0, 1, 0), (-1, 0, 0) and (0, 0, 1).
		if (variant % 2)
			m.topLeftCorner<3, 3>() << 0, -1, 0, 1, 0, 0, 0, 0, 1;
		// Every entry is a multiple of 1/4, hence exact. Variant 0 stays in the plane z = 0, and
		// variant 3 lies at (37.5, -3.25, 2.25).
		m.topRightCorner<3, 1>() << 12.5 * variant, -3.25, 0.75 * variant;
		return m;
	}

	std::string writeText(const std::string& path, const std::string& text)
	{
		// EXPECT and not ASSERT, here and in the helpers below: the ASSERT macros return without a
		// value, which a function returning something cannot do.
		EXPECT_TRUE(Filesystem::File::writeText(path, text));
		return path;
	}

	/// zlib's own one-call compression, independent of the reader's and writer's streaming code.
	std::vector<uint8_t> zlibCompress(const void* data, size_t size)
	{
		// compressBound gives the largest size the packed data can take, so compress2 cannot run
		// out of room.
		std::vector<uint8_t> out(compressBound(uLong(size)));
		// The variable goes in as the capacity of the buffer and comes out as the length of the
		// stream, to which the vector is then cut.
		uLongf n = uLongf(out.size());
		EXPECT_EQ(compress2(out.data(), &n, static_cast<const Bytef*>(data), uLong(size), 9), Z_OK);
		out.resize(n);
		return out;
	}

	// Puts the data directly behind the header text, the layout that ElementDataFile = LOCAL calls
	// for. The header therefore has to end with that line and its newline.
	std::string writeFile(const std::string& path, const std::string& header, const std::vector<uint8_t>& data)
	{
		std::vector<uint8_t> bytes(header.begin(), header.end());
		bytes.insert(bytes.end(), data.begin(), data.end());
		EXPECT_TRUE(Filesystem::File::writeBytes(path, bytes));
		return path;
	}

	// Like writeFile, but with filler for data: the bytes count up from 0 and start again after
	// 255. It suits cases in which only the number of bytes matters.
	std::string writeMha(const std::string& path, const std::string& header, size_t dataBytes)
	{
		std::vector<uint8_t> bytes(header.begin(), header.end());
		for (size_t i = 0; i < dataBytes; ++i)
			bytes.push_back(uint8_t(i));
		EXPECT_TRUE(Filesystem::File::writeBytes(path, bytes));
		return path;
	}
} // namespace

TEST(MetaImage, RoundTripsEveryPixelTypeBitForBit)
{
	TempFolder dir;
	const PixelType types[] = {PixelType::Byte, PixelType::UByte, PixelType::Short, PixelType::UShort,
	                           PixelType::Int,  PixelType::UInt,  PixelType::Float, PixelType::Double};
	struct Shape
	{
		Eigen::Vector3i dims;
		int channels;
		Eigen::Vector3d spacing;
	};
	// A plane, a volume of three channels and a single row of two channels. The spacings are sums
	// of powers of two, so neither their decimal text nor the shift between image centre and first
	// pixel loses a bit.
	const Shape shapes[] = {{{7, 5, 1}, 1, {0.5, 1.25, 1}}, {{4, 3, 6}, 3, {0.75, 2, 3.5}}, {{6, 1, 1}, 2, {1, 1, 1}}};
	int seed = 0;
	for (const char* ext : {"mhd", "mha"})
		for (PixelType t : types)
			for (const Shape& s : shapes)
			{
				SCOPED_TRACE(std::string(ext) + " " + pixelTypeName(t) + " seed " + std::to_string(seed));
				auto img = patternImage(t, s.dims, s.channels, seed);
				img->setSpacing(s.spacing);
				img->setMatrixToWorld(exactPlacement(seed));
				SharedImageSet set(img);
				// The seed moves on only here, after the pattern and the placement have used it.
				// Each of the 2 x 8 x 3 = 48 cases thus has its own pixels, matrix and file name.
				const std::string path = dir / fmt::format("img{}.{}", seed++, ext);
				ASSERT_TRUE(MetaImage::save(set, path));
				std::string error;
				auto back = MetaImage::load(path, &error);
				ASSERT_NE(back, nullptr) << error;
				expectSameFrames(set, *back);
			}
	// Half floats are written as floats.
	auto half = patternImage(PixelType::HFloat, {3, 3, 1}, 1, 1);
	ASSERT_TRUE(MetaImage::saveImage(*half, dir / "half.mha"));
	auto back = MetaImage::loadImage(dir / "half.mha");
	ASSERT_NE(back, nullptr);
	EXPECT_EQ(back->descriptor().pixelType, PixelType::Float);
	// Comparing raw bytes across the two types requires that the memory behind an HFloat image is
	// laid out as that of a Float one.
	EXPECT_EQ(std::memcmp(back->mem()->data(), half->mem()->data(), size_t(half->mem()->byteSize())), 0);
}

TEST(MetaImage, ImagesWithShiftAndScaleAreWrittenAsTheirRealValues)
{
	TempFolder dir;
	// value = stored / scale - shift; the file type is what holds every value of the case exactly.
	struct Case
	{
		const char* name;
		PixelType type;
		double shift, scale;
		// Raw pixel values as they lie in memory, six per case to fill three pixels of two
		// channels. They are doubles because a double holds every value of the integer types used
		// here exactly.
		std::vector<double> stored;
		PixelType written;
	};
	// Worked through for some cases: negating -32768 gives 32768, one more than int16 holds, hence
	// Int. Doubled uint8 runs from 0 / 0.5 - 3 = -3 to 255 / 0.5 - 3 = 507, hence Short. Lowered
	// uint32 runs from -1 to 4294967294, which no 32-bit integer type spans and float cannot
	// represent, hence Double. Quarters less a tenth start at -0.1, which float would round.
	const Case cases[] = {
	    // An inverted 8-bit image: 255 - v stored for the value -v.
	    {"inverted uint8", PixelType::UByte, 255, 1, {0, 1, 128, 254, 255, 7}, PixelType::Short},
	    {"uint16 raised by 1000", PixelType::UShort, -1000, 1, {0, 65535, 1, 30000, 2, 3}, PixelType::UInt},
	    {"int16 negated", PixelType::Short, 0, -1, {-32768, 32767, 0, -1, 5, 9}, PixelType::Int},
	    // The values, not the stored type's range, choose: CT raised by 1024 to be stored, whose values int16 holds.
	    {"int16 lowered by 1024, in 16 bits", PixelType::Short, 1024, 1, {0, 4095, 1024, 31743, -31744, 7}, PixelType::Short},
	    {"uint16 lowered by 1024, in 16 bits", PixelType::UShort, 1024, 1, {0, 4095, 1024, 33791, 1, 7}, PixelType::Short},
	    {"uint16 raised by 10, in 8 bits", PixelType::UShort, -10, 1, {0, 245, 1, 2, 3, 4}, PixelType::UByte},
	    {"uint8 doubled", PixelType::UByte, 3, 0.5, {0, 255, 1, 2, 100, 9}, PixelType::Short},
	    {"uint32 lowered by 1", PixelType::UInt, 1, 1, {0, 4294967295.0, 1, 2, 3, 4}, PixelType::Double},
	    {"int8 in quarters", PixelType::Byte, 0.5, 4, {-128, 127, 0, 1, 2, 3}, PixelType::Float},
	    {"uint8 in quarters less a tenth", PixelType::UByte, 0.1, 4, {0, 255, 1, 2, 3, 4}, PixelType::Double},
	    {"float rescaled", PixelType::Float, -12.5, 0.25, {0.5, -3.25, 0, 1e6, -2, 0.125}, PixelType::Float},
	    {"double in thirds", PixelType::Double, 0, 3, {1, 2, 3, -4, 0.5, 9}, PixelType::Double},
	};
	for (const Case& c : cases)
		for (const char* name : {"real.mhd", "real.mha"})
		{
			SCOPED_TRACE(std::string(c.name) + " " + name);
			// 3 x 1 pixels of 2 channels.
			ImageDescriptor d(c.type, 3, 1, 1, 2);
			d.shift = c.shift;
			d.scale = c.scale;
			auto image = std::make_shared<SharedImage>(d);
			// The lambda is called with a value of the C++ type behind the pixel type; only the
			// type of v is used, never its value.
			dispatchPixelType(c.type,
			                  [&](auto v)
			                  {
				                  // Writing through the raw pointer bypasses shift and scale, so
				                  // the memory holds exactly the stored values of the case.
				                  auto* px = static_cast<decltype(v)*>(image->mem()->data());
				                  for (size_t i = 0; i < c.stored.size(); ++i)
					                  px[i] = static_cast<decltype(v)>(c.stored[i]);
			                  });
			const std::string path = dir / name;
			ASSERT_TRUE(MetaImage::saveImage(*image, path));
			auto back = MetaImage::loadImage(path);
			ASSERT_NE(back, nullptr);
			EXPECT_EQ(back->descriptor().pixelType, c.written);
			// The mapping has been worked into the pixels, so the loaded image must carry a
			// neutral one; otherwise it would be applied twice.
			EXPECT_EQ(back->descriptor().shift, 0.0);
			EXPECT_EQ(back->descriptor().scale, 1.0);
			std::vector<double> values;
			dispatchPixelType(back->descriptor().pixelType,
			                  [&](auto v)
			                  {
				                  const auto* px = static_cast<const decltype(v)*>(back->mem()->data());
				                  values.assign(px, px + c.stored.size());
			                  });
			// Exact equality is intended: the written type was chosen to hold these values, and
			// the expectation uses the same formula in double.
			for (size_t i = 0; i < c.stored.size(); ++i)
				EXPECT_EQ(values[i], c.stored[i] / c.scale - c.shift) << "element " << i;
			// The image keeps its own pixels and mapping.
			EXPECT_EQ(image->descriptor().shift, c.shift);
		}
	// The inverted image's values by hand: stored 0 is -255, stored 255 is 0.
	ImageDescriptor d(PixelType::UByte, 2, 1, 1, 1);
	d.shift = 255;
	SharedImage image(d);
	static_cast<uint8_t*>(image.mem()->data())[0] = 0;
	static_cast<uint8_t*>(image.mem()->data())[1] = 255;
	ASSERT_TRUE(MetaImage::saveImage(image, dir / "inverted.mhd"));
	// Two pixels of 16 bits, low byte first: -255 is 0xff01 and is stored as 01 ff, and 0 as 00
	// 00.
	EXPECT_EQ(Filesystem::File::readBytes(dir / "inverted.raw"), (std::vector<uint8_t>{0x01, 0xff, 0x00, 0x00}));
	EXPECT_NE(Filesystem::File::readText(dir / "inverted.mhd")->find("ElementType = MET_SHORT\n"), std::string::npos);
}

TEST(MetaImage, WritesTheStandardHeader)
{
	TempFolder dir;
	auto img = patternImage(PixelType::UShort, {4, 3, 2}, 2, 0);
	img->setSpacing({0.5, 1, 2});
	Eigen::Matrix4d m = exactPlacement(1);
	img->setMatrixToWorld(m);
	ASSERT_TRUE(MetaImage::saveImage(*img, dir / "ct.mhd"));

	// Offset = t - A·c with c = half the distance between the first and last pixel centres, (0.75, 1, 1).
	EXPECT_EQ(Filesystem::File::readText(dir / "ct.mhd"), "ObjectType = Image\n"
	                                                      "NDims = 3\n"
	                                                      "BinaryData = True\n"
	                                                      "BinaryDataByteOrderMSB = False\n"
	                                                      "CompressedData = False\n"
	                                                      "TransformMatrix = 0 1 0 -1 0 0 0 0 1\n"
	                                                      "Offset = 13.5 -4 -0.25\n"
	                                                      "ElementSpacing = 0.5 1 2\n"
	                                                      "DimSize = 4 3 2\n"
	                                                      "ElementNumberOfChannels = 2\n"
	                                                      "ElementType = MET_USHORT\n"
	                                                      "ElementDataFile = ct.raw\n");
	// 4 x 3 x 2 pixels of two channels at two bytes each make 96 bytes: the raw file holds pixels
	// and nothing else.
	EXPECT_EQ(Filesystem::File(dir / "ct.raw").size(), 4 * 3 * 2 * 2 * 2);
	// The first pixel centre is where Offset says.
	EXPECT_EQ(img->pixelToWorld(Eigen::Vector3d::Zero()), Eigen::Vector3d(13.5, -4, -0.25));

	// A single slice in the plane is written in two dimensions; one placed out of the plane keeps three.
	auto flat = patternImage(PixelType::Float, {2, 2, 1}, 1, 0);
	ASSERT_TRUE(MetaImage::saveImage(*flat, dir / "flat.mha"));
	EXPECT_NE(Filesystem::File::readText(dir / "flat.mha")->find("NDims = 2\n"), std::string::npos);
	// Variant 2 does not rotate but moves the slice to z = 1.5, which a header of two dimensions
	// has no number for.
	flat->setMatrixToWorld(exactPlacement(2));
	ASSERT_TRUE(MetaImage::saveImage(*flat, dir / "lifted.mha"));
	EXPECT_NE(Filesystem::File::readText(dir / "lifted.mha")->find("NDims = 3\n"), std::string::npos);
	EXPECT_EQ(MetaImage::loadImage(dir / "lifted.mha")->matrixToWorld(), exactPlacement(2));
}

TEST(MetaImage, ReadsForeignHeadersWithTheirConventions)
{
	TempFolder dir;
	// 2-D, synonyms Position and Orientation, big-endian shorts, data after a 3-byte preamble in the raw file.
	ASSERT_TRUE(
	    Filesystem::File::writeBytes(dir / "be.raw", std::vector<uint8_t>{9, 9, 9, 0x01, 0x02, 0xff, 0xfe, 0x00, 0x10, 0x80, 0x00}));
	// The text mixes line ends on purpose: the first line closes with a carriage return and
	// newline, the others with a newline, and the last has no end at all.
	writeText(dir / "be.mhd", "ObjectType = Image\r\n"
	                          "NDims = 2\n"
	                          "Position = 10 20\n"
	                          "Orientation = 0 1 1 0\n"
	                          "ElementSpacing = 2 3\n"
	                          "DimSize = 2 2\n"
	                          "HeaderSize = 3\n"
	                          "AnatomicalOrientation = RAI\n"
	                          "ElementByteOrderMSB = True\n"
	                          "ElementType = MET_SHORT\n"
	                          "ElementDataFile = be.raw");
	std::string error;
	auto img = MetaImage::loadImage(dir / "be.mhd", &error);
	ASSERT_NE(img, nullptr) << error;
	EXPECT_EQ(img->descriptor().dimensions(), Eigen::Vector3i(2, 2, 1));
	// The header gives two spacings; the third is filled in with 1, as is the third dimension.
	EXPECT_EQ(img->descriptor().spacing, Eigen::Vector3d(2, 3, 1));
	const auto* px = img->mem()->typed<int16_t>();
	ASSERT_NE(px, nullptr);
	// With the three preamble bytes skipped, the first pixel is 01 02 with the high byte first.
	// Read in the wrong order it would be 0x0201, and the next, ff fe, would not be -2.
	EXPECT_EQ(px->getValue(0, 0), 0x0102);
	EXPECT_EQ(px->getValue(1, 0), -2);
	EXPECT_EQ(px->getValue(0, 1), 0x0010);
	EXPECT_EQ(px->getValue(1, 1), int16_t(0x8000));
	// Pixel (i, j) lies at Position + i·spacing_x·axis_x + j·spacing_y·axis_y, the axes being the listed columns.
	EXPECT_EQ(img->pixelToWorld({0, 0, 0}), Eigen::Vector3d(10, 20, 0));
	// The listed columns are (0, 1) and (1, 0), so a step in i moves along world y by the x
	// spacing of 2 and a step in j along world x by 3. Unequal spacings make a swap of the axes
	// visible.
	EXPECT_EQ(img->pixelToWorld({1, 0, 0}), Eigen::Vector3d(10, 22, 0));
	EXPECT_EQ(img->pixelToWorld({0, 1, 0}), Eigen::Vector3d(13, 20, 0));

	// HeaderSize -1: the data are the last bytes of the file.
	ASSERT_TRUE(Filesystem::File::writeBytes(dir / "tail.raw", std::vector<uint8_t>{7, 7, 1, 2, 3, 4}));
	writeText(dir / "tail.mhd", "NDims = 2\nDimSize = 2 2\nHeaderSize = -1\nElementType = MET_UCHAR\nElementDataFile = tail.raw\n");
	// Four pixels of one byte are needed and the file has six, so the first two are skipped and
	// the last pixel is 4. Reading from the start would end at 2.
	auto tail = MetaImage::loadImage(dir / "tail.mhd");
	ASSERT_NE(tail, nullptr);
	EXPECT_EQ(tail->mem()->typed<uint8_t>()->getValue(1, 1), 4);
}

TEST(MetaImage, GeneralPlacementsRoundTripToRounding)
{
	TempFolder dir;
	auto img = patternImage(PixelType::Float, {9, 7, 5}, 1, 3);
	// Spacings, angle and translation here have no exact binary form, and turning the centre
	// placement into an Offset and back rounds. The comparisons below therefore allow a relative
	// error of 1e-14.
	img->setSpacing({0.3, 0.7, 1.1});
	Eigen::Affine3d a = Eigen::Translation3d(1.1, -2.3, 40.7) * Eigen::AngleAxisd(0.7, Eigen::Vector3d(1, -2, 0.5).normalized());
	img->setMatrixToWorld(a.matrix());
	ASSERT_TRUE(MetaImage::saveImage(*img, dir / "oblique.mha"));
	auto back = MetaImage::loadImage(dir / "oblique.mha");
	ASSERT_NE(back, nullptr);
	EXPECT_TRUE(back->matrixToWorld().isApprox(a.matrix(), 1e-14));
	// The first and the last pixel of the 9 x 7 x 5 volume: an error in spacing or rotation is
	// largest at the far corner.
	for (const Eigen::Vector3d& p : {Eigen::Vector3d(0, 0, 0), Eigen::Vector3d(8, 6, 4)})
		EXPECT_TRUE(back->pixelToWorld(p).isApprox(img->pixelToWorld(p), 1e-14));
}

TEST(MetaImage, SetsOfSeveralFramesGoOneFilePerFrame)
{
	TempFolder dir;
	SharedImageSet set;
	for (int i = 0; i < 3; ++i)
		set.add(patternImage(PixelType::UByte, {3, 2, 1}, 1, i));
	ASSERT_TRUE(MetaImage::save(set, dir / "series.mhd"));
	// The path depends on the index and on the number of frames; index 2 of 3 puts "_2" before the
	// extension. Tests have to pass the same count as was saved to find the files again.
	EXPECT_EQ(MetaImage::framePath(dir / "series.mhd", 2, 3), dir / "series_2.mhd");
	for (int i = 0; i < 3; ++i)
	{
		auto frame = MetaImage::load(MetaImage::framePath(dir / "series.mhd", i, 3));
		ASSERT_NE(frame, nullptr);
		EXPECT_EQ(frame->name(), "series_" + std::to_string(i));
		// A frame of 3 x 2 pixels of one byte has 6 bytes.
		EXPECT_EQ(std::memcmp(frame->mem()->data(), set.mem(i)->data(), 6), 0);
	}
	// Three headers and three raw files, and nothing under the plain name "series".
	EXPECT_EQ(Filesystem::Directory::scan(dir.path()).size(), 6u);
}

TEST(MetaImage, TheFramesOfASetTakeOneTypeForTheirRealValues)
{
	TempFolder dir;
	// Stored 16-bit values lowered by 1000: the first frame's values fit 8 unsigned bits, the second's need 16.
	SharedImageSet set;
	for (int i = 0; i < 2; ++i)
	{
		ImageDescriptor d(PixelType::UShort, 3, 1, 1);
		d.shift = 1000;
		auto image = std::make_shared<SharedImage>(d);
		auto* px = static_cast<uint16_t*>(image->mem()->data());
		px[0] = 1000;
		px[1] = 1001;
		// With a scale left at its default the real values are 0, 1 and 255 in the first frame and
		// 0, 1 and 2000 in the second.
		px[2] = i == 0 ? 1255 : 3000;
		set.add(image);
	}
	ASSERT_TRUE(MetaImage::save(set, dir / "frames.mha"));
	for (int i = 0; i < 2; ++i)
	{
		auto frame = MetaImage::loadImage(MetaImage::framePath(dir / "frames.mha", i, 2));
		ASSERT_NE(frame, nullptr);
		// The first frame would fit in 8 bits but is written with the type that the whole set
		// needs, so that all files of a series agree.
		EXPECT_EQ(frame->descriptor().pixelType, PixelType::UShort) << i;
		EXPECT_EQ(valuesOf(*frame), (std::vector<double>{0, 1, i == 0 ? 255.0 : 2000.0})) << i;
	}
	// A frame alone takes the narrowest type of its own values.
	ASSERT_TRUE(MetaImage::saveImage(*set.get(0), dir / "alone.mha"));
	// The same frame saved by itself: 0, 1 and 255 fit an unsigned byte, so the type depends on
	// what is saved along with it.
	EXPECT_EQ(MetaImage::loadImage(dir / "alone.mha")->descriptor().pixelType, PixelType::UByte);
}

TEST(MetaImage, BadInputFailsCleanly)
{
	TempFolder dir;
	const std::string good = "ObjectType = Image\nNDims = 2\nDimSize = 2 2\nElementType = MET_UCHAR\nElementDataFile = LOCAL\n";
	struct Case
	{
		const char* name;
		std::string header;
		size_t dataBytes;
		const char* message;
	};
	// Sizes are judged in two steps. 2000000000 cubed, at 8 bytes each, is beyond 64 bits and must
	// be caught as an overflow; 100000 cubed is 10^15, which fits, and fails only against the 64
	// bytes present. For the placement, 99 steps of 1e307 make 9.9e308, more than the largest
	// double. The binary garbage is given its length of 16 because its zero bytes would otherwise
	// end the string.
	const std::vector<Case> cases = {
	    {"short data", good, 3, "holds 3 bytes but 4 are needed"},
	    {"absurd dimensions", "NDims = 3\nDimSize = 2000000000 2000000000 2000000000\nElementType = MET_DOUBLE\nElementDataFile = LOCAL\n",
	     64, "the image size overflows"},
	    {"huge but fitting dimensions", "NDims = 3\nDimSize = 100000 100000 100000\nElementType = MET_UCHAR\nElementDataFile = LOCAL\n", 64,
	     "holds 64 bytes but 1000000000000000 are needed"},
	    {"negative size", "NDims = 2\nDimSize = -2 2\nElementType = MET_UCHAR\nElementDataFile = LOCAL\n", 4, "DimSize -2 is out of range"},
	    {"size count", "NDims = 3\nDimSize = 2 2\nElementType = MET_UCHAR\nElementDataFile = LOCAL\n", 4, "DimSize needs 3 values"},
	    {"four dimensions", "NDims = 4\nDimSize = 2 2 2 2\nElementType = MET_UCHAR\nElementDataFile = LOCAL\n", 16,
	     "NDims '4' is not supported"},
	    {"element type", "NDims = 2\nDimSize = 2 2\nElementType = MET_LONG_LONG\nElementDataFile = LOCAL\n", 32,
	     "element type 'MET_LONG_LONG' is not supported"},
	    {"no element type", "NDims = 2\nDimSize = 2 2\nElementDataFile = LOCAL\n", 4, "ElementType is missing"},
	    {"text data", "NDims = 2\nBinaryData = False\nDimSize = 2 2\nElementType = MET_UCHAR\nElementDataFile = LOCAL\n", 4,
	     "text pixel data is not supported"},
	    {"file list", "NDims = 2\nDimSize = 2 2\nElementType = MET_UCHAR\nElementDataFile = LIST\n", 4, "is not supported"},
	    {"file list of 2-D files", "NDims = 3\nDimSize = 2 2 2\nElementType = MET_UCHAR\nElementDataFile = LIST 2D\n", 8,
	     "ElementDataFile 'LIST 2D' (data split over several files) is not supported"},
	    {"missing raw file", "NDims = 2\nDimSize = 2 2\nElementType = MET_UCHAR\nElementDataFile = gone.raw\n", 0,
	     "cannot open the data file"},
	    {"no data file line", "NDims = 2\nDimSize = 2 2\nElementType = MET_UCHAR\n", 0, "the header ends without ElementDataFile"},
	    {"bad number", "NDims = 2\nDimSize = 2 2\nElementSpacing = 1 x\nElementType = MET_UCHAR\nElementDataFile = LOCAL\n", 4,
	     "invalid value '1 x' for ElementSpacing"},
	    {"zero spacing", "NDims = 2\nDimSize = 2 2\nElementSpacing = 1 0\nElementType = MET_UCHAR\nElementDataFile = LOCAL\n", 4,
	     "ElementSpacing must be positive"},
	    {"matrix size", "NDims = 2\nDimSize = 2 2\nTransformMatrix = 1 0 0\nElementType = MET_UCHAR\nElementDataFile = LOCAL\n", 4,
	     "does not match NDims"},
	    {"not an image", "ObjectType = Mesh\nNDims = 3\n", 0, "object type 'Mesh' is not an image"},
	    {"singular matrix", "NDims = 2\nDimSize = 2 2\nTransformMatrix = 1 0 0 0\nElementType = MET_UCHAR\nElementDataFile = LOCAL\n", 4,
	     "TransformMatrix is singular"},
	    {"placement overflow", "NDims = 2\nDimSize = 100 2\nElementSpacing = 1e307 1\nElementType = MET_UCHAR\nElementDataFile = LOCAL\n",
	     200, "the image placement is out of range"},
	    {"binary garbage", std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16), 5000, "malformed header line"},
	    {"empty file", "", 0, "the header ends without ElementDataFile"},
	};
	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.name);
		const std::string path = writeMha(dir / "bad.mha", c.header, c.dataBytes);
		// A fresh capture for every case, opened before the load, so that a message logged by an
		// earlier case cannot satisfy the check.
		Log::ScopedCapture log;
		std::string error;
		EXPECT_EQ(MetaImage::load(path, &error), nullptr);
		EXPECT_NE(error.find(c.message), std::string::npos) << error;
		EXPECT_TRUE(log->contains(c.message, Log::Error));
	}
	Log::ScopedCapture log;
	std::string error;
	EXPECT_EQ(MetaImage::load(dir / "absent.mhd", &error), nullptr);
	EXPECT_NE(error.find("cannot open the file"), std::string::npos) << error;
}

TEST(MetaImage, SavingIntoAMissingFolderFailsAndLeavesNothing)
{
	TempFolder dir;
	Log::ScopedCapture log;
	auto img = patternImage(PixelType::Short, {2, 2, 2}, 1, 0);
	// Both forms are tried because one writes a header and a raw file and the other a single file.
	for (const char* name : {"missing/a.mhd", "missing/a.mha"})
	{
		std::string error;
		EXPECT_FALSE(MetaImage::saveImage(*img, dir / name, &error));
		EXPECT_NE(error.find("cannot write"), std::string::npos) << error;
	}
	// A set without frames is refused even though the folder exists.
	EXPECT_FALSE(MetaImage::save(SharedImageSet(), dir / "empty.mha"));
	// The scan covers both failures: neither the missing folder nor any part of a file may have
	// appeared.
	EXPECT_TRUE(Filesystem::Directory::scan(dir.path()).empty());
}

TEST(MetaImage, IoAlgorithmLoadsAndSaves)
{
	TempFolder dir;
	SharedImageSet set(patternImage(PixelType::Double, {3, 3, 3}, 1, 7));
	Algorithm* created = nullptr;
	ASSERT_TRUE(MetaImageIoAlgorithm::createCompatible({&set}, &created));
	// createCompatible hands back a bare pointer that the caller has to delete, so it is wrapped
	// at once.
	std::unique_ptr<Algorithm> saver(created);
	SharedImageSet other;
	// Two sets are one too many for a single file. Passing null for the result only asks whether
	// the inputs would do.
	EXPECT_FALSE(MetaImageIoAlgorithm::createCompatible({&set, &other}, nullptr));

	// The cast to a reference throws if the created algorithm is of another kind, so no null check
	// is needed.
	auto& io = dynamic_cast<IoAlgorithm&>(*saver);
	EXPECT_EQ(io.ioMode(), IoAlgorithm::SAVE);
	io.setLocation(dir / "vol.mha");
	io.compute();
	EXPECT_EQ(io.status(), Algorithm::Success);

	auto loaded = IoAlgorithmRegistry::instance().load(dir / "VOL.mha");
	EXPECT_FALSE(loaded); // file names are case-sensitive; only the extension match ignores case
	loaded = IoAlgorithmRegistry::instance().load(dir / "vol.mha");
	ASSERT_TRUE(loaded);
	ASSERT_EQ(loaded->size(), 1);
	expectSameFrames(set, *dynamic_cast<SharedImageSet*>(loaded->get(0)));

	// The loaded item is lent to the registry and stays with the list it came from. Saving under
	// another extension turns the one-file form into header and raw file.
	EXPECT_TRUE(IoAlgorithmRegistry::instance().save(dir / "copy.mhd", {loaded->get(0)}));
	EXPECT_TRUE(Filesystem::Path(dir / "copy.raw").isFile());

	Log::ScopedCapture log;
	// Built without an image set, the algorithm must still survive compute() and report the error
	// through its status and the log.
	MetaImageIoAlgorithm nothing(nullptr);
	nothing.setLocation(dir / "x.mha");
	nothing.compute();
	EXPECT_EQ(nothing.status(), Algorithm::Error);
	EXPECT_TRUE(log->contains("No image set to save", Log::Error));
}

TEST(MetaImage, ReadsZlibCompressedPixelData)
{
	TempFolder dir;
	auto img = patternImage(PixelType::UShort, {5, 4, 3}, 2, 4);
	const size_t bytes = size_t(img->mem()->byteSize());
	// Packed once with zlib alone and used by all cases, so a mistake shared by the reader and the
	// writer could not hide here.
	const std::vector<uint8_t> packed = zlibCompress(img->mem()->data(), bytes);
	// ElementDataFile is left out, as it has to be the last line; each case adds its optional
	// lines and then that one.
	const std::string head = "ObjectType = Image\nNDims = 3\nBinaryData = True\nCompressedData = True\nDimSize = 5 4 3\n"
	                         "ElementNumberOfChannels = 2\nElementType = MET_USHORT\n";
	const std::string size = fmt::format("CompressedDataSize = {}\n", packed.size());
	struct Case
	{
		const char* name;
		std::string header;
		bool separateFile;
		Eigen::Vector3d spacing;
	};
	// Without CompressedDataSize the stream runs to the end of the data; ElementSize stands in for a missing
	// ElementSpacing but never overrides one.
	const Case cases[] = {
	    {"local with size", head + size + "ElementSpacing = 0.5 1 2\nElementDataFile = LOCAL\n", false, {0.5, 1, 2}},
	    {"local without size", head + "ElementSize = 3 2 1\nElementDataFile = LOCAL\n", false, {3, 2, 1}},
	    {"data file with size", head + size + "ElementSize = 9 9 9\nElementSpacing = 1 1.5 2\nElementDataFile = vol.zraw\n", true,
	     {1, 1.5, 2}},
	    {"data file without size", head + "ElementDataFile = vol.zraw\n", true, {1, 1, 1}},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.name);
		const std::string path = c.separateFile ? dir / "vol.mhd" : dir / "vol.mha";
		if (c.separateFile)
		{
			writeText(path, c.header);
			ASSERT_TRUE(Filesystem::File::writeBytes(dir / "vol.zraw", packed));
		}
		else
			writeFile(path, c.header, packed);
		std::string error;
		auto back = MetaImage::loadImage(path, &error);
		ASSERT_NE(back, nullptr) << error;
		EXPECT_EQ(back->descriptor().dimensions(), Eigen::Vector3i(5, 4, 3));
		EXPECT_EQ(back->descriptor().channels, 2);
		EXPECT_EQ(back->descriptor().spacing, c.spacing);
		// Checked before the memcmp, which reads this many bytes from both images.
		ASSERT_EQ(back->mem()->byteSize(), bytes);
		EXPECT_EQ(std::memcmp(back->mem()->data(), img->mem()->data(), bytes), 0);
	}
}

TEST(MetaImage, WritesZlibCompressedPixelDataThatZlibInflates)
{
	TempFolder dir;
	auto img = patternImage(PixelType::Float, {6, 5, 4}, 1, 2);
	img->setSpacing({0.5, 1.25, 2});
	img->setMatrixToWorld(exactPlacement(3));
	const size_t bytes = size_t(img->mem()->byteSize());
	for (const char* ext : {"mha", "mhd"})
	{
		SCOPED_TRACE(ext);
		const std::string path = dir / (std::string("packed.") + ext);
		ASSERT_TRUE(MetaImage::saveImage(*img, path, nullptr, MetaImage::Compression::Zlib));
		const std::vector<uint8_t> file = *Filesystem::File::readBytes(path);
		const std::string text(file.begin(), file.end());
		const size_t at = text.find("CompressedData = True\nCompressedDataSize = ");
		ASSERT_NE(at, std::string::npos) << text;
		// 43 is the length of the text searched for, 22 characters for the first line with its
		// newline and 21 up to the number. The conversion stops at the newline after the digits. A
		// change to the searched text needs a change here.
		const size_t declared = std::stoul(text.substr(at + 43));
		std::vector<uint8_t> packed;
		if (std::string(ext) == "mha")
		{
			const std::string last = "ElementDataFile = LOCAL\n";
			// The text was made from all bytes of the file, zeros included, so a position in it is
			// also a position in the file. The first match is the header's, since the header comes
			// before the data.
			const size_t data = text.find(last) + last.size();
			packed.assign(file.begin() + long(data), file.end());
		}
		else
		{
			EXPECT_NE(text.find("ElementDataFile = packed.zraw\n"), std::string::npos);
			packed = *Filesystem::File::readBytes(dir / "packed.zraw");
		}
		EXPECT_EQ(packed.size(), declared);
		// One byte more than needed, so that a stream one byte too long shows up as a wrong n.
		std::vector<uint8_t> plain(bytes + 1);
		uLongf n = uLongf(plain.size());
		ASSERT_EQ(uncompress(plain.data(), &n, packed.data(), uLong(packed.size())), Z_OK);
		ASSERT_EQ(n, bytes);
		EXPECT_EQ(std::memcmp(plain.data(), img->mem()->data(), bytes), 0);
		auto back = MetaImage::load(path);
		ASSERT_NE(back, nullptr);
		expectSameFrames(SharedImageSet(img), *back);
	}

	// The IO algorithm's "compress" parameter.
	SharedImageSet set(img);
	MetaImageIoAlgorithm saver(&set);
	// The switch has to be set before compute(), which does the writing.
	saver.p_compress = true;
	saver.setLocation(dir / "algo.mha");
	saver.compute();
	ASSERT_EQ(saver.status(), Algorithm::Success);
	EXPECT_NE(Filesystem::File::readText(dir / "algo.mha")->find("CompressedData = True\n"), std::string::npos);
	expectSameFrames(set, *MetaImage::load(dir / "algo.mha"));
}

TEST(MetaImage, BadCompressedDataFailsCleanly)
{
	TempFolder dir;
	const uint8_t four[] = {1, 2, 3, 4}, five[] = {1, 2, 3, 4, 5};
	const std::vector<uint8_t> good = zlibCompress(four, 4);
	std::vector<uint8_t> corrupt = good;
	// A zlib stream opens with two header bytes, so index 3 lies in the deflate data behind them:
	// the stream is still recognised and fails while inflating.
	corrupt[3] ^= 0xff;
	const std::string head = "NDims = 2\nDimSize = 2 2\nElementType = MET_UCHAR\nCompressedData = True\n";
	struct Case
	{
		const char* name;
		std::string header;
		std::vector<uint8_t> data;
		const char* message;
	};
	// The truncated stream loses three of the four checksum bytes that close it, and the declared
	// size that is too small loses two. The pixels themselves would still be complete in both
	// cases, yet a stream without its proper end is refused.
	const std::vector<Case> cases = {
	    {"corrupt stream", head, corrupt, "the compressed data are corrupt"},
	    {"not a stream", head, {'h', 'e', 'l', 'l', 'o'}, "the compressed data are corrupt"},
	    {"truncated stream", head, std::vector<uint8_t>(good.begin(), good.end() - 3), "the compressed data end early"},
	    {"inflates too little", head, zlibCompress(four, 3), "inflate to 3 bytes but 4 are needed"},
	    {"size beyond the file", head + "CompressedDataSize = 1000\n", good, "CompressedDataSize 1000 exceeds the"},
	    {"size cuts the stream", head + fmt::format("CompressedDataSize = {}\n", good.size() - 2), good, "end early"},
	    {"negative size", head + "CompressedDataSize = -4\n", good, "invalid value '-4' for CompressedDataSize"},
	    // Deflate packs at most 1032 bytes into one: a claimed size beyond that is refused before allocating it.
	    {"impossible ratio", "NDims = 3\nDimSize = 100000 100000 100\nElementType = MET_UCHAR\nCompressedData = True\n", good,
	     "compressed bytes cannot hold the 1000000000000 bytes of pixels"},
	};
	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.name);
		// The data file line is added last for every case, because the compressed bytes begin
		// right behind it.
		const std::string path = writeFile(dir / "bad.mha", c.header + "ElementDataFile = LOCAL\n", c.data);
		Log::ScopedCapture log;
		std::string error;
		EXPECT_EQ(MetaImage::load(path, &error), nullptr);
		EXPECT_NE(error.find(c.message), std::string::npos) << error;
		EXPECT_TRUE(log->contains(c.message, Log::Error));
	}

	// Data inflating to more than the pixels, as other pixel data longer than declared, are read up to them and told of.
	const std::string path = writeFile(dir / "long.mha", head + "ElementDataFile = LOCAL\n", zlibCompress(five, 5));
	Log::ScopedCapture log;
	const std::unique_ptr<SharedImage> image = MetaImage::loadImage(path);
	// Unlike the cases above, surplus data are no error: the load succeeds, keeps the four pixels
	// the header declares and reports the fifth byte as a warning.
	ASSERT_NE(image, nullptr);
	EXPECT_EQ(std::memcmp(image->mem()->data(), four, 4), 0);
	EXPECT_TRUE(log->contains("the file holds 5 bytes of pixel data, 1 more than the header declares (4); they are not read", Log::Warning));
}
