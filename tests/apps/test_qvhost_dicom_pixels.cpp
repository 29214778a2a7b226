// DICOM pixel data through qvhost that DCMTK does not decode alone: JPEG 2000 codestreams (decoded with OpenJPEG),
// 1-bit segmentations, JPEG data whose markers say another colour model than the file; and the frames of
// multi-frame files as slices or as time.
#include "Jpeg2000Codestreams.h"
#include "QvHostFixture.h"

#include <dcmtk/dcmimage/diregist.h> // colour images for DCMTK's JPEG encoder
#include <dcmtk/dcmjpeg/djrplol.h>
#include <dcmtk/dcmjpls/djencode.h>

using Quorvane::TestSupport::DicomContent;
using Quorvane::TestSupport::jpeg2000Codestream;
using Quorvane::TestSupport::Jpeg2000Options;
using Quorvane::TestSupport::writeDicom;

namespace
{
	std::string fixture(const std::string& name)
	{
		return std::string(QUORVANE_SOURCE_DIR) + "/tests/apps/fixtures/" + name;
	}

	/// The samples of a binary PGM or PPM file (as opj_decompress writes them: 16-bit ones big endian).
	std::vector<int32_t> pnmSamples(const std::string& bytes)
	{
		std::istringstream in(bytes);
		std::string magic;
		int width = 0, height = 0, maxval = 0;
		in >> magic >> std::ws;
		while (in.peek() == '#') // a comment line
			in.ignore(std::numeric_limits<std::streamsize>::max(), '\n');
		in >> width >> height >> maxval;
		in.get();
		const size_t samples = size_t(width) * size_t(height) * (magic == "P6" ? 3 : 1);
		std::vector<int32_t> values(samples);
		for (size_t i = 0; i < samples; ++i)
		{
			const int high = in.get();
			values[i] = maxval > 255 ? high << 8 | in.get() : high;
		}
		return values;
	}

	template <typename T> std::vector<int32_t> widened(const std::vector<T>& v)
	{
		return std::vector<int32_t>(v.begin(), v.end());
	}

	/// Values of a ramp and noise that the precision holds, samples interleaved.
	std::vector<int32_t> samplesOf(int rows, int columns, int components, int precision, bool isSigned)
	{
		std::vector<int32_t> v(size_t(rows) * size_t(columns) * size_t(components));
		const int64_t range = int64_t(1) << precision;
		uint32_t noise = 12345;
		for (size_t i = 0; i < v.size(); ++i)
		{
			noise = noise * 1103515245u + 12345u;
			const int64_t value = (int64_t(i) * 37 + (noise >> 16) % 50) % range;
			v[i] = int32_t(isSigned ? value - range / 2 : value);
		}
		return v;
	}

	/// A file of JPEG 2000 frames, one codestream each (in `pieces` fragments), as the attributes describe them.
	DicomContent jpeg2000File(int rows, int columns, int samples, int bits, int stored, const std::vector<std::vector<uint8_t>>& frames,
	                          bool lossy = false, int pieces = 1)
	{
		DicomContent c;
		c.rows = rows;
		c.columns = columns;
		c.samples = samples;
		c.bitsAllocated = bits;
		c.bitsStored = stored;
		c.frames = int(frames.size());
		c.photometric = samples == 3 ? (lossy ? "YBR_ICT" : "YBR_RCT") : "MONOCHROME2";
		c.transfer = lossy ? "jpeg2000-lossy" : "jpeg2000";
		for (int f = 0; f < c.frames; ++f)
			c.framePositions.push_back(Eigen::Vector3d(0, 0, f));
		if (c.frames == 1)
			c.framePositions.clear();
		for (const std::vector<uint8_t>& frame : frames)
			for (int p = 0; p < pieces; ++p)
			{
				// Cut at even offsets, as writers cut fragments.
				const size_t from = (frame.size() * size_t(p) / size_t(pieces)) & ~size_t(1);
				const size_t to = p + 1 == pieces ? frame.size() : (frame.size() * size_t(p + 1) / size_t(pieces)) & ~size_t(1);
				c.fragments.emplace_back(frame.begin() + long(from), frame.begin() + long(to));
			}
		return c;
	}
	/// A JPEG 2000 codestream of a flat 8 x 8 image whose sizes (Xsiz, Ysiz, XTsiz, YTsiz) say 65535 x 65535: a few
	/// bytes that claim an image no machine holds.
	std::vector<uint8_t> flatCodestreamOf65535Squared()
	{
		std::vector<uint8_t> huge = jpeg2000Codestream(samplesOf(8, 8, 1, 8, false), 8, 8, 1);
		if (huge.size() >= 32)
			for (size_t at : {8, 12, 24, 28})
				for (size_t b = 0; b < 4; ++b)
					huge[at + b] = b < 2 ? 0 : 0xff;
		return huge;
	}
} // namespace

TEST_F(QvHost, DicomJpeg2000IsReadAsItsCodestreamsDecode)
{
	struct Case
	{
		std::string name;
		int rows, columns, samples, bits, stored;
		bool isSigned;
		Jpeg2000Options options;
		int frames;
		int pieces;
		/// Each frame a JP2 file holding the codestream, as some writers store it.
		bool jp2 = false;
	};
	const Case cases[] = {
	    {"grey8", 20, 24, 1, 8, 8, false, {8}, 1, 1},
	    {"grey12-in-16", 29, 37, 1, 16, 12, false, {12}, 1, 1},
	    {"signed12", 17, 13, 1, 16, 12, true, {12, true}, 1, 1},
	    {"grey16-tiled", 40, 33, 1, 16, 16, false, {16, false, false, 16, 3}, 1, 1},
	    {"rgb", 16, 18, 3, 8, 8, false, {8}, 1, 1},
	    {"rgb16", 9, 11, 3, 16, 10, false, {10}, 1, 1},
	    // Frames of several fragments each; one frame in pieces alone.
	    {"two-frames-in-pieces", 20, 24, 1, 8, 8, false, {8}, 2, 3},
	    {"one-frame-in-pieces", 20, 24, 1, 16, 12, false, {12}, 1, 4},
	    {"lossy-grey", 29, 37, 1, 16, 12, false, {12, false, true}, 1, 1},
	    {"lossy-rgb", 16, 18, 3, 8, 8, false, {8, false, true}, 2, 1},
	    {"jp2", 20, 24, 1, 8, 8, false, {8}, 2, 1, true},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.name);
		std::vector<std::vector<uint8_t>> codestreams;
		std::vector<int32_t> expected;
		for (int f = 0; f < c.frames; ++f)
		{
			std::vector<int32_t> values = samplesOf(c.rows, c.columns, c.samples, c.options.precision, c.isSigned);
			std::rotate(values.begin(), values.begin() + f * 7, values.end()); // frames apart
			codestreams.push_back(jpeg2000Codestream(values, c.rows, c.columns, c.samples, c.options));
			ASSERT_FALSE(codestreams.back().empty());
			if (c.jp2)
			{
				// The signature box, a file type box, then the codestream box.
				std::vector<uint8_t> file = {0,   0,   0,   12,  'j', 'P', ' ', ' ', 0x0d, 0x0a, 0x87, 0x0a, 0,   0,   0,   20,
				                             'f', 't', 'y', 'p', 'j', 'p', '2', ' ', 0,    0,    0,    0,    'j', 'p', '2', ' '};
				const uint32_t box = uint32_t(codestreams.back().size() + 8);
				file.insert(file.end(), {uint8_t(box >> 24), uint8_t(box >> 16), uint8_t(box >> 8), uint8_t(box), 'j', 'p', '2', 'c'});
				file.insert(file.end(), codestreams.back().begin(), codestreams.back().end());
				codestreams.back() = file;
			}
			if (c.options.lossy)
			{
				// As OpenJPEG decodes the codestream; lossy values differ from the ones encoded.
				const auto decoded = Quorvane::TestSupport::decodeJpeg2000(codestreams.back());
				ASSERT_TRUE(decoded);
				EXPECT_NE(*decoded, values);
				values = *decoded;
			}
			expected.insert(expected.end(), values.begin(), values.end());
		}
		DicomContent file = jpeg2000File(c.rows, c.columns, c.samples, c.bits, c.stored, codestreams, c.options.lossy, c.pieces);
		file.isSigned = c.isSigned;
		ASSERT_TRUE(writeDicom(path(c.name + ".dcm"), file));
		const Result r = run({"convert", path(c.name + ".dcm"), path(c.name + ".mha")});
		ASSERT_EQ(r.status, 0) << r.err;
		EXPECT_EQ(r.err, "");
		const std::string mha = readFile(path(c.name + ".mha"));
		EXPECT_NE(mha.find(fmt::format("DimSize = {} {}{}\n", c.columns, c.rows, c.frames > 1 ? fmt::format(" {}", c.frames) : "")),
		          std::string::npos)
		    << mha.substr(0, 400);
		const std::vector<int32_t> read = c.bits == 8  ? widened(pixelsOf<uint8_t>(mha))
		                                  : c.isSigned ? widened(pixelsOf<int16_t>(mha))
		                                               : widened(pixelsOf<uint16_t>(mha));
		EXPECT_EQ(read, expected);
	}
}

TEST_F(QvHost, DicomJpeg2000IsReadAsOpenJpegsOwnToolDecodesIt)
{
	// Files made by opj_compress and pydicom, beside what opj_decompress makes of their codestreams.
	for (const std::string name : {"j2k_rgb_lossy", "j2k_grey16_lossy"})
	{
		SCOPED_TRACE(name);
		const bool rgb = name == "j2k_rgb_lossy";
		const Result r = run({"convert", fixture(name + ".dcm"), path(name + ".mha")});
		ASSERT_EQ(r.status, 0) << r.err;
		EXPECT_EQ(r.err, "");
		const std::string mha = readFile(path(name + ".mha"));
		const std::vector<int32_t> read = rgb ? widened(pixelsOf<uint8_t>(mha)) : widened(pixelsOf<uint16_t>(mha));
		EXPECT_EQ(read, pnmSamples(readFile(fixture(name + (rgb ? ".ppm" : ".pgm")))));
	}
}

TEST_F(QvHost, DicomJpeg2000DataAreSetAgainstTheAttributesAndRefusedDamagedNamingTheFrame)
{
	const std::vector<int32_t> values = samplesOf(20, 24, 1, 8, false);
	const std::vector<uint8_t> frame = jpeg2000Codestream(values, 20, 24, 1);
	const std::vector<uint8_t> other = jpeg2000Codestream(samplesOf(21, 24, 1, 8, false), 21, 24, 1);
	const std::vector<uint8_t> rgb = jpeg2000Codestream(samplesOf(20, 24, 3, 8, false), 20, 24, 3);
	const std::vector<uint8_t> twelve = jpeg2000Codestream(samplesOf(20, 24, 1, 12, false), 20, 24, 1, {12});
	ASSERT_FALSE(frame.empty() || other.empty() || rgb.empty() || twelve.empty());
	const std::vector<uint8_t> cut(frame.begin(), frame.begin() + long(frame.size() / 2));
	std::vector<uint8_t> noSize = frame;
	noSize[3] = 0x52; // SIZ's marker made COD's
	const struct
	{
		std::string name;
		DicomContent content;
		std::string reason;
	} cases[] = {
	    {"other-size.dcm", jpeg2000File(20, 24, 1, 8, 8, {frame, other}),
	     "frame 2 of its JPEG 2000 data is an image of 21 rows, 24 columns and 1 sample, where its attributes declare 20 rows, 24 "
	     "columns and 1 sample"},
	    {"other-samples.dcm", jpeg2000File(20, 24, 1, 8, 8, {rgb}),
	     "frame 1 of its JPEG 2000 data is an image of 20 rows, 24 columns and 3 samples, where its attributes declare 20 rows, 24 "
	     "columns and 1 sample"},
	    {"too-wide.dcm", jpeg2000File(20, 24, 1, 8, 8, {twelve}),
	     "frame 1 of its JPEG 2000 data holds samples of 12 bits, more than its 8 "
	     "bits allocated"},
	    {"cut.dcm", jpeg2000File(20, 24, 1, 8, 8, {frame, cut}),
	     "frame 2 of its JPEG 2000 data cannot be decoded: its tiles are damaged, cut short or need more memory than the decoder could "
	     "take"},
	    {"no-size.dcm", jpeg2000File(20, 24, 1, 8, 8, {noSize}),
	     "frame 1 of its JPEG 2000 data cannot be decoded: its codestream does not begin with a valid image and tile size marker (SOC, "
	     "then SIZ)"},
	    {"one-of-three.dcm",
	     [&]
	     {
		     // Three frames declared, two fragments: the images are told apart by their codestreams' starts.
		     DicomContent c = jpeg2000File(20, 24, 1, 8, 8, {frame, frame});
		     c.frames = 3;
		     c.framePositions.push_back(Eigen::Vector3d(0, 0, 2));
		     return c;
	     }(),
	     "its JPEG 2000 data hold 2 images where NumberOfFrames says 3"},
	};
	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.name);
		ASSERT_TRUE(writeDicom(path(c.name), c.content));
		expectRefusal({"convert", path(c.name), path("out.mha")}, "Cannot read DICOM '" + path(c.name) + "': " + c.reason, {c.name},
		              c.name);
		fs::remove(path(c.name));
	}

	// Samples wider than BitsStored says are read whole, with a warning.
	ASSERT_TRUE(writeDicom(path("narrow.dcm"), jpeg2000File(20, 24, 1, 16, 10, {twelve})));
	const Result r = run({"convert", path("narrow.dcm"), path("narrow.mha")});
	ASSERT_EQ(r.status, 0) << r.err;
	EXPECT_EQ(r.err,
	          "qvhost: warning: DICOM '" + path("narrow.dcm") +
	              "': its JPEG 2000 data hold samples of 12 bits where its BitsStored says 10; they are read as the data hold them\n");
	EXPECT_EQ(widened(pixelsOf<uint16_t>(readFile(path("narrow.mha")))), samplesOf(20, 24, 1, 12, false));
}

TEST_F(QvHost, DicomSegmentationsAreReadAsLabelMapsOfTheirPackedBits)
{
	// pydicom's unpacking of the fixtures' bits (see fixtures/README.md): 3 frames of 3 x 5, the second and third
	// starting inside a byte.
	const std::vector<uint8_t> oneSegment = {0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 0, 0, 1, 0, 1, 1, 1, 0, 1,
	                                         0, 0, 1, 1, 0, 1, 0, 1, 1, 0, 1, 0, 1, 0, 1, 1, 1, 0, 0, 1, 0, 0};
	const std::vector<uint8_t> twoSegments = {1, 0, 1, 0, 1, 1, 0, 0, 0, 1, 0, 1, 1, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 1, 1, 0,
	                                          1, 0, 0, 0, 1, 1, 1, 0, 1, 1, 0, 0, 1, 0, 0, 0, 1, 1, 0, 1, 0, 1, 0, 0, 1, 1, 1, 1, 0, 1};
	for (const std::string name : {"seg_one_segment", "seg_one_segment_implicit"})
	{
		SCOPED_TRACE(name);
		const Result r = run({"convert", fixture(name + ".dcm"), path(name + ".mha")});
		ASSERT_EQ(r.status, 0) << r.err;
		EXPECT_EQ(r.err, "");
		const std::string mha = readFile(path(name + ".mha"));
		EXPECT_NE(mha.find("DimSize = 5 3 3\n"), std::string::npos) << mha;
		EXPECT_NE(mha.find("ElementType = MET_UCHAR\n"), std::string::npos) << mha;
		EXPECT_NE(mha.find("ElementSpacing = 0.75 0.5 2\n"), std::string::npos) << mha;
		EXPECT_NE(mha.find("Offset = 10 20 30\n"), std::string::npos) << mha;
		EXPECT_EQ(pixelsOf<uint8_t>(mha), oneSegment);
	}

	// Two segments at the same places: an image of each segment's frames, in the order of the segment numbers (a
	// MetaImage file each).
	const Result r = run({"convert", fixture("seg_two_segments.dcm"), path("two.mha")});
	ASSERT_EQ(r.status, 0) << r.err;
	EXPECT_EQ(r.err, "");
	for (int n : {0, 1})
	{
		const std::string mha = readFile(path(fmt::format("two_{}.mha", n)));
		EXPECT_NE(mha.find("DimSize = 5 3 2\n"), std::string::npos) << mha;
		EXPECT_EQ(pixelsOf<uint8_t>(mha), std::vector<uint8_t>(twoSegments.begin() + n * 30, twoSegments.begin() + (n + 1) * 30));
	}
}

TEST_F(QvHost, DicomOneBitPixelsAreCheckedAsEveryOtherWidthIs)
{
	// Frames of 3 x 3 bits, so that each starts a bit later in its byte; no positions: stacked 1 mm apart.
	DicomContent masks;
	masks.rows = masks.columns = 3;
	masks.frames = 5;
	masks.bitsAllocated = masks.bitsStored = 1;
	for (int i = 0; i < 45; ++i)
		masks.values.push_back(uint32_t(i * i / 3 % 2));
	ASSERT_TRUE(writeDicom(path("masks.dcm"), masks));
	const Result r = run({"convert", path("masks.dcm"), path("masks.mha")});
	ASSERT_EQ(r.status, 0) << r.err;
	EXPECT_EQ(r.err, "");
	const std::string mha = readFile(path("masks.mha"));
	EXPECT_NE(mha.find("DimSize = 3 3 5\n"), std::string::npos) << mha;
	const std::vector<uint8_t> pixels = pixelsOf<uint8_t>(mha);
	EXPECT_EQ(std::vector<uint32_t>(pixels.begin(), pixels.end()), masks.values);
	fs::remove(path("masks.mha"));

	DicomContent cut = masks;
	cut.values.resize(30); // 4 bytes where 6 are needed
	DicomContent rgb = masks;
	rgb.samples = 3;
	rgb.photometric = "RGB";
	rgb.values.resize(135, 1);
	DicomContent compressed = masks;
	compressed.transfer = "jpeg2000";
	const struct
	{
		std::string name;
		DicomContent content;
		std::string reason;
	} cases[] = {
	    {"cut.dcm", cut,
	     "the file is cut short: its pixel data holds 4 bytes where 3 rows, 3 columns, 1 sample of 1 bit and 5 frames need 6"},
	    {"rgb.dcm", rgb, "its 3 samples per pixel of one bit each are not supported (one bit a sample is read of images of one sample)"},
	    {"compressed.dcm", compressed,
	     "its pixel data of one bit a sample in JPEG 2000 (Lossless only) (1.2.840.10008.1.2.4.90) are not supported: such data are read "
	     "uncompressed"},
	};
	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.name);
		ASSERT_TRUE(writeDicom(path(c.name), c.content));
		std::vector<std::string> inputs = {c.name, "masks.dcm"};
		std::sort(inputs.begin(), inputs.end());
		expectRefusal({"convert", path(c.name), path("out.mha")}, "Cannot read DICOM '" + path(c.name) + "': " + c.reason, inputs, c.name);
		fs::remove(path(c.name));
	}
}

TEST_F(QvHost, DicomFramesAreSlicesUnlessTheFileGivesTheirTimes)
{
	// Three frames without places: the slices of one volume, by SpacingBetweenSlices, as pydicom stacks them; no time
	// step is written for them.
	DicomContent frames;
	frames.frames = 3;
	frames.values = Quorvane::TestSupport::counting(frames);
	frames.spacingBetweenSlices = 2.5;
	frames.position = Eigen::Vector3d(1, 2, 3);
	ASSERT_TRUE(writeDicom(path("frames.dcm"), frames));
	Result r = run({"convert", path("frames.dcm"), path("frames.nii")});
	ASSERT_EQ(r.status, 0) << r.err;
	EXPECT_EQ(r.err, "");
	std::string nii = readFile(path("frames.nii"));
	auto shortAt = [&](size_t at) { return int(uint8_t(nii[at])) | int(uint8_t(nii[at + 1])) << 8; };
	auto floatAt = [&](size_t at)
	{
		float v = 0;
		std::memcpy(&v, nii.data() + at, 4);
		return v;
	};
	EXPECT_EQ(shortAt(40), 3);    // dim[0]: a volume
	EXPECT_EQ(shortAt(46), 3);    // dim[3]: its three slices
	EXPECT_EQ(floatAt(88), 2.5f); // pixdim[3]
	const std::vector<uint16_t> mha = pixelsOf<uint16_t>(readFile(
	    [&]
	    {
		    EXPECT_EQ(run({"convert", path("frames.dcm"), path("frames.mha")}).status, 0);
		    return path("frames.mha");
	    }()));
	EXPECT_EQ(std::vector<uint32_t>(mha.begin(), mha.end()), frames.values);

	// Frames whose times the file gives (FrameTime, in ms, named by FrameIncrementPointer) are frames in time: a 4-D
	// NIfTI file of their time step, in seconds.
	DicomContent cine = frames;
	cine.attributes.push_back({DCM_FrameTime, "40"});
	cine.edit = [](DcmDataset& ds) { ds.putAndInsertTagKey(DCM_FrameIncrementPointer, DCM_FrameTime); };
	ASSERT_TRUE(writeDicom(path("cine.dcm"), cine));
	r = run({"convert", path("cine.dcm"), path("cine.nii")});
	ASSERT_EQ(r.status, 0) << r.err;
	EXPECT_EQ(r.err, "");
	nii = readFile(path("cine.nii"));
	EXPECT_EQ(shortAt(40), 4);              // dim[0]
	EXPECT_EQ(shortAt(46), 1);              // dim[3]: 2-D frames
	EXPECT_EQ(shortAt(48), 3);              // dim[4]: three in time
	EXPECT_FLOAT_EQ(floatAt(92), 0.04f);    // pixdim[4]
	EXPECT_EQ(uint8_t(nii[123]) & 0x38, 8); // xyzt_units: seconds

	// FrameTimeVector gives each frame's milliseconds after the one before.
	DicomContent vector = frames;
	vector.attributes.push_back({DCM_FrameTimeVector, "0\\100\\100"});
	ASSERT_TRUE(writeDicom(path("vector.dcm"), vector));
	r = run({"convert", path("vector.dcm"), path("vector.nii")});
	ASSERT_EQ(r.status, 0) << r.err;
	nii = readFile(path("vector.nii"));
	EXPECT_EQ(shortAt(48), 3);
	EXPECT_FLOAT_EQ(floatAt(92), 0.1f);

	// A pointer to something else than times (slice locations) leaves the frames slices.
	DicomContent located = frames;
	located.attributes.push_back({DCM_FrameTime, "40"});
	located.edit = [](DcmDataset& ds) { ds.putAndInsertTagKey(DCM_FrameIncrementPointer, DCM_SliceLocationVector); };
	ASSERT_TRUE(writeDicom(path("located.dcm"), located));
	r = run({"convert", path("located.dcm"), path("located.nii")});
	ASSERT_EQ(r.status, 0) << r.err;
	nii = readFile(path("located.nii"));
	EXPECT_EQ(shortAt(40), 3);
	EXPECT_EQ(shortAt(46), 3);
}

TEST_F(QvHost, DicomColourJpegFramesDecodedInBatchesAreAllTurnedIntoRgb)
{
	// DCMTK's encoder stores RGB as YBR_FULL_422; frames past the first batch the decoder takes at once are turned
	// back into RGB as the first ones are. The frames are one image, so each decodes to the same bytes.
	DicomContent c = Quorvane::TestSupport::rgbOf(16, 16);
	c.frames = 70;
	c.transfer = "jpeg";
	for (int f = 0; f < c.frames; ++f)
		for (int i = 0; i < 256; ++i)
			c.values.insert(c.values.end(), {200, uint32_t(i), 40});
	ASSERT_TRUE(writeDicom(path("colour.dcm"), c));
	const Result r = run({"convert", path("colour.dcm"), path("colour.mha")});
	ASSERT_EQ(r.status, 0) << r.err;
	const std::vector<uint8_t> rgb = pixelsOf<uint8_t>(readFile(path("colour.mha")));
	const size_t frame = 16 * 16 * 3;
	ASSERT_EQ(rgb.size(), frame * size_t(c.frames));
	// Red stays near 200: luminance and chrominance read as RGB would not.
	EXPECT_NEAR(rgb[0], 200, 8);
	for (size_t f = 1; f < size_t(c.frames); ++f)
		EXPECT_TRUE(std::equal(rgb.begin(), rgb.begin() + long(frame), rgb.begin() + long(f * frame))) << "frame " << f + 1;
}

TEST_F(QvHost, DicomJpegDataThatAreYcbcrByTheImageItselfAreReadAsSuchWhereTheFileSaysRgb)
{
	// Pure red and pure blue halves; the encoder stores them as YCbCr, its chrominance sampled at half the rate
	// along both axes, behind a JFIF header.
	DicomContent c = Quorvane::TestSupport::rgbOf(16, 16);
	for (int i = 0; i < 256; ++i)
		c.values.insert(c.values.end(),
		                i % 16 < 8 ? std::initializer_list<uint32_t>{255, 0, 0} : std::initializer_list<uint32_t>{0, 0, 255});
	const std::vector<std::vector<uint8_t>> images = Quorvane::TestSupport::jpegImages(c, path("scratch.dcm"));
	fs::remove(path("scratch.dcm"));
	ASSERT_EQ(images.size(), 1u);
	const std::vector<uint8_t>& jfif = images.front();
	ASSERT_TRUE(jfif.size() > 20 && jfif[2] == 0xff && jfif[3] == 0xe0 && std::memcmp(jfif.data() + 6, "JFIF", 4) == 0);
	const size_t app0 = 4 + size_t(jfif[4] << 8 | jfif[5]);
	// Without the JFIF header, the sampling says YCbCr; with Adobe's marker saying no transform, the label stands.
	std::vector<uint8_t> sampled = jfif;
	sampled.erase(sampled.begin() + 2, sampled.begin() + long(app0));
	std::vector<uint8_t> adobe = sampled;
	const uint8_t app14[] = {0xff, 0xee, 0x00, 0x0e, 'A', 'd', 'o', 'b', 'e', 0, 100, 0, 0, 0, 0, 0};
	adobe.insert(adobe.begin() + 2, std::begin(app14), std::end(app14));
	const struct
	{
		std::string name;
		std::vector<uint8_t> image;
		std::string reason; ///< empty where the label stands
	} cases[] = {
	    {"jfif.dcm", jfif, "its JFIF header says so"},
	    {"sampled.dcm", sampled, "its chrominance is sampled more coarsely than its luminance, as only YCbCr's is"},
	    {"adobe.dcm", adobe, ""},
	};
	for (const auto& k : cases)
	{
		SCOPED_TRACE(k.name);
		DicomContent labelled = Quorvane::TestSupport::rgbOf(16, 16);
		labelled.transfer = "jpeg";
		labelled.fragments = {k.image};
		ASSERT_TRUE(writeDicom(path(k.name), labelled));
		const Result r = run({"convert", path(k.name), path(k.name + ".mha")});
		ASSERT_EQ(r.status, 0) << r.err;
		const std::vector<uint8_t> rgb = pixelsOf<uint8_t>(readFile(path(k.name + ".mha")));
		ASSERT_EQ(rgb.size(), 768u);
		if (k.reason.empty())
		{
			EXPECT_EQ(r.err, "");
			// Luminance and chrominance of red taken for RGB, as the label says.
			EXPECT_NEAR(rgb[0], 76, 6);
			EXPECT_NEAR(rgb[2], 255, 6);
			continue;
		}
		EXPECT_EQ(r.err, "qvhost: warning: DICOM '" + path(k.name) + "': its JPEG data are YCbCr (" + k.reason +
		                     ") where its PhotometricInterpretation says RGB; they are read as YCbCr, turned into RGB\n");
		for (const auto& [at, expected] : {std::pair<size_t, std::array<int, 3>>{0, {255, 0, 0}}, {15 * 3, {0, 0, 255}}})
			for (size_t s = 0; s < 3; ++s)
				EXPECT_NEAR(rgb[at + s], expected[s], 6) << at << " " << s;
	}
}

TEST_F(QvHost, DicomJpeg2000SamplesAreReadByTheCodestreamsSignWhereTheAttributeSaysOtherwise)
{
	// -30 coded as signed 12 bits under PixelRepresentation 0, and 4000 coded unsigned under 1: each is read as the
	// codestream holds it, with one warning naming both.
	std::vector<int32_t> negative = samplesOf(20, 24, 1, 12, true);
	negative[0] = -30;
	const std::vector<int32_t> positive = samplesOf(20, 24, 1, 12, false);
	const struct
	{
		std::string name;
		std::vector<int32_t> values;
		bool codestreamSigned, attributeSigned;
		std::string warning;
	} cases[] = {
	    {"signed.dcm", negative, true, false, "its JPEG 2000 data hold signed samples where its PixelRepresentation says 0 (unsigned)"},
	    {"unsigned.dcm", positive, false, true,
	     "its JPEG 2000 data hold unsigned samples where its PixelRepresentation says 1 (two's complement)"},
	};
	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.name);
		const std::vector<uint8_t> codestream = jpeg2000Codestream(c.values, 20, 24, 1, {12, c.codestreamSigned});
		ASSERT_FALSE(codestream.empty());
		DicomContent file = jpeg2000File(20, 24, 1, 16, 12, {codestream});
		file.isSigned = c.attributeSigned;
		ASSERT_TRUE(writeDicom(path(c.name), file));
		const Result r = run({"convert", path(c.name), path(c.name + ".mha")});
		ASSERT_EQ(r.status, 0) << r.err;
		EXPECT_EQ(r.err, "qvhost: warning: DICOM '" + path(c.name) + "': " + c.warning + "; they are read as the data hold them\n");
		const std::string mha = readFile(path(c.name + ".mha"));
		EXPECT_EQ(c.codestreamSigned ? widened(pixelsOf<int16_t>(mha)) : widened(pixelsOf<uint16_t>(mha)), c.values);
	}
}

TEST_F(QvHost, DicomCompressedFramesTheirDataCannotHoldAreRefusedBeforeTheyAreAllocated)
{
	// A flat picture, which JPEG-LS codes in about a bit a line, as small as its data can be: read.
	DicomContent flat;
	flat.rows = flat.columns = 512;
	flat.bitsAllocated = flat.bitsStored = 8;
	flat.values.assign(512 * 512, 100);
	ASSERT_TRUE(writeDicom(path("flat.dcm"), flat));
	std::vector<uint8_t> jpegLs;
	{
		DcmFileFormat file;
		ASSERT_TRUE(file.loadFile(path("flat.dcm").c_str()).good());
		DJLSEncoderRegistration::registerCodecs();
		ASSERT_TRUE(file.getDataset()->chooseRepresentation(EXS_JPEGLSLossless, nullptr).good());
		ASSERT_TRUE(file.saveFile(path("flat.dcm").c_str(), EXS_JPEGLSLossless).good());
		DcmElement* element = nullptr;
		DcmPixelSequence* sequence = nullptr;
		DcmPixelItem* item = nullptr;
		Uint8* bytes = nullptr;
		ASSERT_TRUE(file.getDataset()->findAndGetElement(DCM_PixelData, element).good());
		ASSERT_TRUE(static_cast<DcmPixelData*>(element)->getEncapsulatedRepresentation(EXS_JPEGLSLossless, nullptr, sequence).good());
		ASSERT_TRUE(sequence->getItem(item, 1).good() && item->getUint8Array(bytes).good());
		jpegLs.assign(bytes, bytes + item->getLength());
	}
	EXPECT_LT(jpegLs.size(), 1024u); // 512 lines of at least a bit: 64 bytes and the headers
	const Result r = run({"convert", path("flat.dcm"), path("flat.mha")});
	ASSERT_EQ(r.status, 0) << r.err;
	EXPECT_EQ(pixelsOf<uint8_t>(readFile(path("flat.mha"))), std::vector<uint8_t>(512 * 512, 100));

	// The same data, and a JPEG image of 16 x 16, each made to declare 60000 rows and columns.
	DicomContent small;
	small.rows = small.columns = 16;
	small.bitsAllocated = small.bitsStored = 8;
	for (int i = 0; i < 256; ++i)
		small.values.push_back(uint32_t(i * 7 % 256));
	const std::vector<std::vector<uint8_t>> images = Quorvane::TestSupport::jpegImages(small, path("scratch.dcm"));
	fs::remove(path("scratch.dcm"));
	ASSERT_EQ(images.size(), 1u);
	auto enlarged = [](std::vector<uint8_t> image, uint8_t marker)
	{
		for (size_t i = 2; i + 9 < image.size(); ++i)
			if (image[i] == 0xff && image[i + 1] == marker)
			{
				for (size_t at : {i + 5, i + 7}) // lines, then columns: 60000 each
				{
					image[at] = 60000 >> 8;
					image[at + 1] = 60000 & 0xff;
				}
				return image;
			}
		return std::vector<uint8_t>();
	};
	const std::vector<uint8_t> bigJpeg = enlarged(images.front(), 0xc0), bigJpegLs = enlarged(jpegLs, 0xf7);
	ASSERT_FALSE(bigJpeg.empty() || bigJpegLs.empty());
	DicomContent declared;
	declared.rows = declared.columns = 60000;
	declared.bitsAllocated = declared.bitsStored = 8;
	declared.transfer = "jpeg";
	const struct
	{
		std::string name;
		std::vector<uint8_t> image;
		std::string uid; ///< the transfer syntax the file is labelled with
		std::string reason;
	} cases[] = {
	    {"jpeg.dcm", bigJpeg, UID_JPEGProcess1TransferSyntax,
	     fmt::format("frame 1 of its JPEG data holds {} bytes, too few for an image of 60000 rows, 60000 columns and 1 component: its "
	                 "coding takes at least one bit a block of 8 x 8 samples, 7031250 bytes",
	                 bigJpeg.size() + bigJpeg.size() % 2)},
	    {"jpegls.dcm", bigJpegLs, UID_JPEGLSLosslessTransferSyntax,
	     fmt::format("frame 1 of its JPEG-LS data holds {} bytes, too few for an image of 60000 rows, 60000 columns and 1 component: "
	                 "its coding takes at least one bit a line of a scan and a bit for at most 32768 samples of a run, 15000 bytes",
	                 bigJpegLs.size() + bigJpegLs.size() % 2)},
	};
	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.name);
		DicomContent file = declared;
		file.fragments = {c.image};
		ASSERT_TRUE(writeDicom(path(c.name), file));
		ASSERT_TRUE(Quorvane::TestSupport::setTransferSyntaxUid(path(c.name), c.uid));
		expectRefusal({"convert", path(c.name), path("out.mha")}, "Cannot read DICOM '" + path(c.name) + "': " + c.reason,
		              {"flat.dcm", "flat.mha", c.name}, c.name);
		fs::remove(path(c.name));
	}

	// JPEG 2000 has no such bound (a few bytes code a flat image of any size): frames beyond the machine's memory are
	// refused as what cannot be allocated, naming the file, before any is decoded.
	const std::vector<uint8_t> huge = flatCodestreamOf65535Squared();
	ASSERT_GE(huge.size(), 32u);
	const std::string hugePath = path("huge.dcm");
	ASSERT_TRUE(writeDicom(hugePath, jpeg2000File(65535, 65535, 1, 8, 8, std::vector<std::vector<uint8_t>>(64, huge))));
	const Result refused = run({"convert", hugePath, path("out.mha")});
	EXPECT_EQ(refused.status, 1);
	EXPECT_NE(refused.err.find("Cannot read DICOM '" + hugePath +
	                           "': cannot allocate an image of 65535 x 65535 x 64 pixels x 1 channel of "),
	          std::string::npos)
	    << refused.err;
	EXPECT_NE(refused.err.find("more than the machine's memory"), std::string::npos) << refused.err;
}

namespace
{
	/// The file at `path` with its pixel data coded in `xfer` by DCMTK's encoders (lossless ones); false where they
	/// refuse.
	bool encodedAs(const std::string& path, E_TransferSyntax xfer)
	{
		DcmRLEEncoderRegistration::registerCodecs();
		DJEncoderRegistration::registerCodecs();
		DJLSEncoderRegistration::registerCodecs();
		DcmFileFormat file;
		const DJ_RPLossless lossless;
		return file.loadFile(path.c_str()).good() &&
		       file.getDataset()->chooseRepresentation(xfer, xfer == EXS_JPEGProcess14SV1 ? &lossless : nullptr).good() &&
		       file.getDataset()->canWriteXfer(xfer) && file.saveFile(path.c_str(), xfer).good();
	}

	/// The fragments of a file's compressed pixel data, one an image, as the file holds them.
	std::vector<std::vector<uint8_t>> fragmentsIn(const std::string& path, E_TransferSyntax xfer)
	{
		DcmFileFormat file;
		DcmElement* element = nullptr;
		DcmPixelSequence* sequence = nullptr;
		if (file.loadFile(path.c_str()).bad() || file.getDataset()->findAndGetElement(DCM_PixelData, element).bad() ||
		    static_cast<DcmPixelData*>(element)->getEncapsulatedRepresentation(xfer, nullptr, sequence).bad())
			return {};
		std::vector<std::vector<uint8_t>> fragments;
		for (unsigned long i = 1; i < sequence->card(); ++i)
		{
			DcmPixelItem* item = nullptr;
			Uint8* bytes = nullptr;
			if (sequence->getItem(item, i).good() && item->getUint8Array(bytes).good())
				fragments.emplace_back(bytes, bytes + item->getLength());
		}
		return fragments;
	}
} // namespace

TEST_F(QvHost, DicomFilesOfManyCompressedFramesReadTheValuesTheirUncompressedFilesHold)
{
	// DCMTK's decoders are given the frames of a long file a few dozen at a time: what they give is what the file
	// holds uncompressed, frame for frame, in every batch, the last one short.
	DicomContent grey;
	grey.rows = 6;
	grey.columns = 5;
	grey.frames = 150;
	grey.values = Quorvane::TestSupport::counting(grey, 1000);
	// Frames of an odd number of bytes, which DCMTK pads (in RLE alone: its JPEG-LS encoder corrupts its heap on them).
	DicomContent odd;
	odd.rows = odd.columns = 5;
	odd.bitsAllocated = odd.bitsStored = 8;
	odd.frames = 70;
	for (size_t i = 0; i < size_t(5 * 5 * 70); ++i)
		odd.values.push_back(uint32_t(i * 3 % 251));
	DicomContent colour = Quorvane::TestSupport::rgbOf(4, 6);
	colour.frames = 130;
	for (size_t i = 0; i < size_t(4 * 6 * 3 * 130); ++i)
		colour.values.push_back(uint32_t(i * 7 % 256));
	const struct
	{
		std::string name;
		DicomContent content;
		E_TransferSyntax xfer;
	} cases[] = {
	    {"rle", grey, EXS_RLELossless},
	    {"rle-colour", colour, EXS_RLELossless},
	    {"rle-odd", odd, EXS_RLELossless},
	    {"jpegls", grey, EXS_JPEGLSLossless},
	    {"jpeg-lossless", grey, EXS_JPEGProcess14SV1},
	};
	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.name);
		ASSERT_TRUE(writeDicom(path("plain.dcm"), c.content));
		ASSERT_TRUE(writeDicom(path(c.name + ".dcm"), c.content));
		ASSERT_TRUE(encodedAs(path(c.name + ".dcm"), c.xfer));
		ASSERT_EQ(fragmentsIn(path(c.name + ".dcm"), c.xfer).size(), size_t(c.content.frames));
		const Result plain = run({"convert", path("plain.dcm"), path("plain.mha")});
		ASSERT_EQ(plain.status, 0) << plain.err;
		const Result coded = run({"convert", path(c.name + ".dcm"), path(c.name + ".mha")});
		ASSERT_EQ(coded.status, 0) << coded.err;
		EXPECT_EQ(coded.err, "");
		EXPECT_EQ(readFile(path(c.name + ".mha")), readFile(path("plain.mha")));
	}
}

TEST_F(QvHost, DicomImagesNoMachineHoldsAreRefusedBeforeTheirFramesAreRead)
{
	// 64 frames of a flat image of 65535 x 65535 that a few bytes code, the last no codestream at all: the size is
	// refused from the attributes, before any frame is looked at.
	const std::vector<uint8_t> huge = flatCodestreamOf65535Squared();
	ASSERT_GE(huge.size(), 32u);
	std::vector<std::vector<uint8_t>> frames(64, huge);
	frames.back() = std::vector<uint8_t>(16, 0);
	const std::string hugePath = path("huge.dcm");
	ASSERT_TRUE(writeDicom(hugePath, jpeg2000File(65535, 65535, 1, 8, 8, frames)));
	const Result refused = run({"convert", hugePath, path("out.mha")});
	EXPECT_EQ(refused.status, 1);
	EXPECT_NE(refused.err.find("Cannot read DICOM '" + hugePath +
	                           "': cannot allocate an image of 65535 x 65535 x 64 pixels x 1 channel of UByte: 274869518400 bytes"
	                           ", more than the machine's memory"),
	          std::string::npos)
	    << refused.err;
	EXPECT_EQ(refused.err.find("frame 64"), std::string::npos) << refused.err;
}

TEST_F(QvHost, DicomJpegLsFramesTheDecoderCannotGiveAreRefusedBeforeItAllocatesThem)
{
	// A 16-bit MR image of 16 x 16, coded losslessly.
	DicomContent mr;
	mr.rows = mr.columns = 16;
	mr.modality = "MR";
	mr.bitsStored = 12;
	for (int i = 0; i < 256; ++i)
		mr.values.push_back(uint32_t(i * 13 % 4096));
	ASSERT_TRUE(writeDicom(path("mr.dcm"), mr));
	ASSERT_TRUE(encodedAs(path("mr.dcm"), EXS_JPEGLSLossless));
	const std::vector<std::vector<uint8_t>> coded = fragmentsIn(path("mr.dcm"), EXS_JPEGLSLossless);
	ASSERT_EQ(coded.size(), 1u);
	auto frameHeader = [](const std::vector<uint8_t>& image)
	{
		for (size_t i = 2; i + 9 < image.size(); ++i)
			if (image[i] == 0xff && image[i + 1] == 0xf7)
				return i;
		return size_t(0);
	};
	const size_t sof = frameHeader(coded.front());
	ASSERT_NE(sof, 0u);

	// Its frame header made to say 65535 x 65535, and 20000 zero bytes before its end: 8.6 GB where DCMTK counts in
	// 32 bits; and the same of an 8-bit image, 4.3 GB that DCMTK would fill before its decoder fails on the zeros.
	auto enlargedOf = [&](std::vector<uint8_t> image)
	{
		const size_t header = frameHeader(image);
		for (size_t at : {header + 5, header + 7})
			image[at] = image[at + 1] = 0xff;
		const size_t end = image.size() - (image.back() == 0 ? 3 : 2);
		image.insert(image.begin() + long(end), 20000, 0);
		return image;
	};
	const std::vector<uint8_t> enlarged = enlargedOf(coded.front());
	DicomContent small = mr;
	small.bitsAllocated = small.bitsStored = 8;
	for (uint32_t& v : small.values)
		v %= 256;
	ASSERT_TRUE(writeDicom(path("small.dcm"), small));
	ASSERT_TRUE(encodedAs(path("small.dcm"), EXS_JPEGLSLossless));
	const std::vector<std::vector<uint8_t>> codedSmall = fragmentsIn(path("small.dcm"), EXS_JPEGLSLossless);
	fs::remove(path("small.dcm"));
	ASSERT_EQ(codedSmall.size(), 1u);
	const std::vector<uint8_t> enlargedSmall = enlargedOf(codedSmall.front());
	// A frame of samples of 12 bits where the file allocates 8.
	std::vector<uint8_t> wide = coded.front();
	// Three frames, the second of which is damaged after its header.
	std::vector<uint8_t> damaged = coded.front();
	const size_t scan = [&]
	{
		for (size_t i = sof; i + 1 < damaged.size(); ++i)
			if (damaged[i] == 0xff && damaged[i + 1] == 0xda)
				return i;
		return size_t(0);
	}();
	ASSERT_NE(scan, 0u);
	const size_t data = scan + 2 + (size_t(damaged[scan + 2]) << 8 | damaged[scan + 3]);
	std::fill(damaged.begin() + long(data), damaged.end() - 2, 0);

	const struct
	{
		std::string name;
		int rows, bits;
		std::vector<std::vector<uint8_t>> frames;
		std::string reason;
	} cases[] = {
	    {"enlarged.dcm",
	     65535,
	     16,
	     {enlarged},
	     "its JPEG-LS data decode to 8589672450 bytes (65535 rows, 65535 columns, 1 sample of 16 bits and 1 frame), more than the "
	     "4294967294 bytes of the one element its decoder decodes them into"},
	    {"enlarged-small.dcm",
	     65535,
	     8,
	     {enlargedSmall},
	     "frame 1 of its JPEG-LS data cannot be decoded: its coded data are damaged or cut short"},
	    {"wide.dcm", 16, 8, {wide}, "frame 1 of its JPEG-LS data holds samples of 12 bits, more than its 8 bits allocated"},
	    {"damaged.dcm",
	     16,
	     16,
	     {coded.front(), damaged, coded.front()},
	     "frame 2 of its JPEG-LS data cannot be decoded: its coded data are damaged or cut short"},
	};
	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.name);
		DicomContent file;
		file.rows = file.columns = c.rows;
		file.bitsAllocated = c.bits;
		file.bitsStored = c.bits == 8 ? 8 : 12;
		file.modality = "MR";
		file.frames = int(c.frames.size());
		file.transfer = "jpeg";
		file.fragments = c.frames;
		ASSERT_TRUE(writeDicom(path(c.name), file));
		ASSERT_TRUE(Quorvane::TestSupport::setTransferSyntaxUid(path(c.name), UID_JPEGLSLosslessTransferSyntax));
		std::vector<std::string> held = {"mr.dcm", c.name};
		std::sort(held.begin(), held.end());
		expectRefusal({"convert", path(c.name), path("out.mha")}, "Cannot read DICOM '" + path(c.name) + "': " + c.reason, held, c.name);
		fs::remove(path(c.name));
	}
}
