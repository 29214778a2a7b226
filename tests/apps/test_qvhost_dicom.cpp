// DICOM files through qvhost: what the attributes declare is set against the pixel data the file holds before
// anything is decoded, and a file that cannot be read says why in one line.
#include "QvHostFixture.h"

using Quorvane::TestSupport::DicomContent;
using Quorvane::TestSupport::rleFrame;

namespace
{
	/// An RLE segment of the bytes as they are: literal runs of at most 128 bytes.
	std::vector<uint8_t> literal(const std::vector<uint8_t>& bytes)
	{
		std::vector<uint8_t> segment;
		for (size_t at = 0; at < bytes.size(); at += 128)
		{
			const size_t n = std::min<size_t>(128, bytes.size() - at);
			segment.push_back(uint8_t(n - 1));
			segment.insert(segment.end(), bytes.begin() + long(at), bytes.begin() + long(at + n));
		}
		return segment;
	}

	/// 8-bit RGB pixels, uncompressed (values to be given) or RLE-compressed, one segment per sample, as given.
	DicomContent rgb(int rows, int columns, const std::vector<std::vector<uint8_t>>& segments = {})
	{
		DicomContent c;
		c.rows = rows;
		c.columns = columns;
		c.samples = 3;
		c.photometric = "RGB";
		c.bitsAllocated = c.bitsStored = 8;
		if (!segments.empty())
		{
			c.transfer = "rle";
			c.fragment = rleFrame(segments);
		}
		return c;
	}
} // namespace

TEST_F(QvHost, DicomPixelDataIsSetAgainstWhatTheAttributesDeclare)
{
	// 4 rows of 3 pixels: one RLE segment of 12 bytes per sample; a pair of bytes repeats one up to 128 times.
	const std::vector<uint8_t> plane = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
	const std::vector<uint8_t> runs = {0x81, 1, 0x81, 2, 0x81, 3, 0x81, 4, 0x81, 5, 0x81, 6};
	DicomContent hugeNative = rgb(46596, 21316), frames, fragments = rgb(4, 3);
	hugeNative.values.assign(36, 7);
	frames.frames = 3;
	frames.values.assign(12, 1);
	fragments.fragment = std::vector<uint8_t>(36, 7);
	const struct
	{
		std::string name;
		DicomContent content;
		std::string reason;
	} cases[] = {
	    // 46596 x 21316 pixels, nearly 3 GB, declared beside a few bytes: refused before they are decoded.
	    {"huge-rle.dcm", rgb(46596, 21316, {runs, runs, runs}),
	     "the file is cut short: its 100 bytes of RLE data decode to at most 6400 bytes where 46596 rows, 21316 columns, 3 samples of "
	     "8 bits and 1 frame need 2979721008"},
	    {"huge-native.dcm", hugeNative,
	     "the file is cut short: its pixel data holds 36 bytes where 46596 rows, 21316 columns, 3 samples of 8 bits and 1 frame need "
	     "2979721008"},
	    {"frames.dcm", frames,
	     "the file is cut short: its pixel data holds 24 bytes where 4 rows, 3 columns, 1 sample of 16 bits and 3 frames need 72"},
	    // Within what RLE can expand to, but a segment that gives too few bytes, which DCMTK would fill in.
	    {"short-segment.dcm", rgb(4, 3, {literal(plane), literal(plane), literal({0, 1, 2, 3})}),
	     "the file is cut short: segment 3 of 3 of frame 1 of its RLE data decodes to 4 bytes where 4 rows and 3 columns need 12"},
	    // What the decoder refuses it names itself.
	    {"one-segment.dcm", rgb(4, 3, {literal(plane)}),
	     "its RLE Lossless pixel data cannot be decoded: Number of stripes in RLE header incorrect: found 1, expected 3"},
	    {"fragments.dcm", fragments,
	     "its pixel data are fragments of compressed data, which its transfer syntax Little Endian Explicit (1.2.840.10008.1.2.1) does "
	     "not allow"},
	    {"rle.dcm", rgb(4, 3, {literal(plane), literal(plane), literal(plane)}), ""},
	};
	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.name);
		ASSERT_TRUE(Quorvane::TestSupport::writeDicom(path(c.name), c.content));
		if (c.reason.empty())
			continue;
		expectRefusal({"convert", path(c.name), path("out.mha")}, path(c.name) + "': " + c.reason, files(), c.name);
		fs::remove(path(c.name));
	}
	// RLE data that hold every byte convert without a word, pixel by pixel as the segments give the samples.
	const Result r = run({"convert", path("rle.dcm"), path("rle.mha")});
	ASSERT_EQ(r.status, 0) << r.err;
	EXPECT_EQ(r.err, "");
	std::vector<uint8_t> interleaved;
	for (uint8_t v : plane)
		interleaved.insert(interleaved.end(), {v, v, v});
	EXPECT_EQ(pixelsOf<uint8_t>(readFile(path("rle.mha"))), interleaved);
}
