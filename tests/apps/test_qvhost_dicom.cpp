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
		DicomContent c = Quorvane::TestSupport::rgbOf(rows, columns);
		if (!segments.empty())
		{
			c.transfer = "rle";
			c.fragments = {rleFrame(segments)};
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
	fragments.fragments = {std::vector<uint8_t>(36, 7)};
	// Three frames of pixels, and NumberOfFrames written as given.
	auto frameCount = [](const std::string& text)
	{
		DicomContent c;
		c.frames = 3;
		c.values = Quorvane::TestSupport::counting(c);
		c.attributes.push_back({DCM_NumberOfFrames, text});
		return c;
	};
	const std::string beyond = "' is out of range: a file holds 1 to 2147483647 frames";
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
	    // NumberOfFrames is an integer string of at most 12 characters, read whole, not wrapped to 32 bits.
	    {"frames-wrapping-to-1.dcm", frameCount("4294967297"), "its NumberOfFrames '4294967297" + beyond},
	    {"frames-wrapping-to-0.dcm", frameCount("4294967296"), "its NumberOfFrames '4294967296" + beyond},
	    {"frames-wrapping-negative.dcm", frameCount("2147483648"), "its NumberOfFrames '2147483648" + beyond},
	    {"frames-zero.dcm", frameCount("0"), "its NumberOfFrames '0" + beyond},
	    {"frames-exponent.dcm", frameCount("1e3"), "its NumberOfFrames '1e3' is not an integer string"},
	    {"frames-long.dcm", frameCount("0000000000003"), "its NumberOfFrames '0000000000003' is not an integer string"},
	    // Read past a NUL byte, which would end it as a C string (and a count of 1 frame).
	    {"frames-nul.dcm", frameCount(std::string("\0\xad", 2)), "its NumberOfFrames '\\x00\\xad' is not an integer string"},
	    {"frames-nul-padded.dcm", frameCount(std::string("3\0", 2)), ""},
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
	// NUL bytes pad a count as blanks do.
	const Result padded = run({"convert", path("frames-nul-padded.dcm"), path("padded.mha")});
	ASSERT_EQ(padded.status, 0) << padded.err;
	// Three frames without places or times: the slices of one volume.
	EXPECT_NE(readFile(path("padded.mha")).find("DimSize = 3 4 3\n"), std::string::npos) << padded.out;
	// RLE data that hold every byte convert without a word, pixel by pixel as the segments give the samples.
	const Result r = run({"convert", path("rle.dcm"), path("rle.mha")});
	ASSERT_EQ(r.status, 0) << r.err;
	EXPECT_EQ(r.err, "");
	std::vector<uint8_t> interleaved;
	for (uint8_t v : plane)
		interleaved.insert(interleaved.end(), {v, v, v});
	EXPECT_EQ(pixelsOf<uint8_t>(readFile(path("rle.mha"))), interleaved);
}

TEST_F(QvHost, DicomPixelDataBeyondTheDeclaredFramesIsWarnedOf)
{
	// 4 rows of 3 16-bit pixels a frame; the values hold more than the attributes declare.
	auto content = [](int frames, size_t values, const std::string& numberOfFrames)
	{
		DicomContent c;
		c.frames = frames;
		c.values.resize(values);
		for (size_t i = 0; i < values; ++i)
			c.values[i] = uint32_t(i);
		if (!numberOfFrames.empty())
			c.attributes.push_back({DCM_NumberOfFrames, numberOfFrames});
		return c;
	};
	const struct
	{
		std::string name;
		DicomContent content;
		std::string warning;
		size_t pixels;
	} cases[] = {
	    {"three-frames-without-count.dcm", content(1, 36, ""),
	     "its pixel data holds 3 frames where it has no NumberOfFrames, so 1; the first is read", 12},
	    {"three-frames-count-1.dcm", content(1, 36, "1"), "its pixel data holds 3 frames where NumberOfFrames says 1; the first is read",
	     12},
	    {"five-frames-and-bytes.dcm", content(1, 62, "1"),
	     "its pixel data holds 5 frames and 4 bytes where NumberOfFrames says 1; the first is read", 12},
	    {"bytes-beyond-a-frame.dcm", content(1, 14, ""),
	     "its pixel data holds 28 bytes, 4 more than 4 rows, 3 columns, 1 sample of 16 bits and 1 frame need (24); they are not read", 12},
	    // The byte that pads 8-bit data of odd length is no excess.
	    {"padded.dcm",
	     []
	     {
		     DicomContent c;
		     c.rows = 3;
		     c.columns = 3;
		     c.bitsAllocated = c.bitsStored = 8;
		     c.values = Quorvane::TestSupport::counting(c);
		     return c;
	     }(),
	     "", 9},
	};
	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.name);
		ASSERT_TRUE(Quorvane::TestSupport::writeDicom(path(c.name), c.content));
		const Result r = run({"convert", path(c.name), path("out.mha")});
		ASSERT_EQ(r.status, 0) << r.err;
		EXPECT_EQ(r.err, c.warning.empty() ? "" : "qvhost: warning: DICOM '" + path(c.name) + "': " + c.warning + "\n");
		// The frames the attributes declare are read, as the file holds them.
		const std::string mha = readFile(path("out.mha"));
		const size_t values = c.content.bitsAllocated == 8 ? pixelsOf<uint8_t>(mha).size() : pixelsOf<uint16_t>(mha).size();
		EXPECT_EQ(values, c.pixels);
		if (c.content.bitsAllocated == 16)
		{
			const std::vector<uint16_t> pixels = pixelsOf<uint16_t>(mha);
			EXPECT_EQ(std::vector<uint32_t>(pixels.begin(), pixels.end()),
			          std::vector<uint32_t>(c.content.values.begin(), c.content.values.begin() + long(c.pixels)));
		}
		fs::remove(path("out.mha"));
	}
}

TEST_F(QvHost, DicomFilesCutInsideTheirPixelDataSayWhere)
{
	// 64 x 64 16-bit pixels, more than DCMTK reads as the file is parsed; 4 x 3, fewer.
	auto grey = [](int size, const std::string& transfer)
	{
		DicomContent c;
		c.rows = c.columns = size;
		c.transfer = transfer;
		c.values = Quorvane::TestSupport::counting(c);
		return c;
	};
	// RLE: one fragment of 64 + 3 * 4128 bytes, each segment 4096 bytes in literal runs of 128.
	const std::vector<uint8_t> plane(4096, 9);
	const struct
	{
		std::string name;
		DicomContent content;
		size_t cut;
		std::string reason;
		/// Where what is cut starts, in bytes before the end of the whole file.
		size_t startFromEnd;
	} cases[] = {
	    {"large.dcm", grey(64, "explicit"), 100, "its pixel data element at byte {} claims 8192 bytes, 8092 remain", 12 + 8192},
	    {"large-implicit.dcm", grey(64, "implicit"), 100, "its pixel data element at byte {} claims 8192 bytes, 8092 remain", 8 + 8192},
	    {"large-big-endian.dcm", grey(64, "big-endian"), 1, "its pixel data element at byte {} claims 8192 bytes, 8191 remain", 12 + 8192},
	    {"small.dcm", grey(4, "explicit"), 10, "its pixel data element at byte {} claims 32 bytes, 22 remain", 12 + 32},
	    // The delimiter after the fragment (8 bytes) and 92 bytes of the fragment are gone.
	    {"rle.dcm", rgb(64, 64, {literal(plane), literal(plane), literal(plane)}), 100,
	     "item 2 of its compressed pixel data at byte {} claims 12448 bytes, 12356 remain", 8 + 12448 + 8},
	    // DCMTK warns of the sequence it found unclosed, before the cause.
	    {"rle-without-delimiter.dcm", rgb(64, 64, {literal(plane), literal(plane), literal(plane)}), 8,
	     "its compressed pixel data end without the delimiter that closes them", 0},
	};
	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.name);
		ASSERT_TRUE(Quorvane::TestSupport::writeDicom(path(c.name), c.content));
		const std::string bytes = readFile(path(c.name));
		std::ofstream(path(c.name), std::ios::binary) << bytes.substr(0, bytes.size() - c.cut);
		const Result r = run({"convert", path(c.name), path("out.mha")});
		EXPECT_EQ(r.status, 1);
		const std::vector<std::string> errors = lines(r.err);
		ASSERT_FALSE(errors.empty());
		EXPECT_EQ(errors.back(), "qvhost: cannot read '" + path(c.name) + "': Cannot read DICOM '" + path(c.name) +
		                             "': the file is cut short: " + fmt::format(fmt::runtime(c.reason), bytes.size() - c.startFromEnd));
		for (size_t i = 0; i + 1 < errors.size(); ++i)
			EXPECT_EQ(errors[i].rfind("qvhost: warning: DICOM '" + path(c.name) + "': DcmSequenceOfItems: ", 0), 0u) << errors[i];
		EXPECT_EQ(files(), std::vector<std::string>{c.name});
		fs::remove(path(c.name));
	}
}

TEST_F(QvHost, DicomSeriesOfUnevenSlicesNameTheirGaps)
{
	const struct
	{
		std::vector<double> positions;
		std::string gaps;
	} cases[] = {
	    {{0, 2.5, 5, 10}, "2.5 and 5"},
	    {{0, 1, 10}, "1 and 9"},
	    // In any order; gaps within a hundredth of the mean count as one.
	    {{10, 0, 3, 1, 2}, "1 and 7"},
	    {{0, 1, 2.001, 6}, "1 and 3.999"},
	};
	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.gaps);
		const fs::path series = folder / "series";
		fs::create_directories(series);
		for (size_t k = 0; k < c.positions.size(); ++k)
		{
			DicomContent slice;
			slice.values = Quorvane::TestSupport::counting(slice);
			slice.position = Eigen::Vector3d(0, 0, c.positions[k]);
			slice.instance = int(k) + 1;
			ASSERT_TRUE(Quorvane::TestSupport::writeDicom((series / fmt::format("s{}.dcm", k)).string(), slice));
		}
		expectRefusal({"convert", series.string(), path("out.mha")}, "': its slices are not evenly spaced (gaps of " + c.gaps + " mm)",
		              {"series"}, c.gaps);
		fs::remove_all(series);
	}
}

namespace
{
	/// Single-frame files of one series in the folder, "<prefix><k>.dcm", stacked 1 mm apart; `description` empty:
	/// none.
	void writeSeries(const fs::path& folder, const std::string& prefix, const std::string& uid, const std::string& description, int slices,
	                 int size)
	{
		fs::create_directories(folder);
		for (int k = 0; k < slices; ++k)
		{
			DicomContent c;
			c.rows = c.columns = size;
			c.seriesUid = uid;
			c.instance = k + 1;
			c.position = Eigen::Vector3d(0, 0, k);
			c.values = Quorvane::TestSupport::counting(c);
			if (!description.empty())
				c.attributes.push_back({DCM_SeriesDescription, description});
			ASSERT_TRUE(Quorvane::TestSupport::writeDicom((folder / (prefix + std::to_string(k) + ".dcm")).string(), c));
		}
	}
} // namespace

TEST_F(QvHost, AFileOfSeveralImageSetsIsWrittenOneAtATimeWhereItsFormatHoldsOne)
{
	const std::string localizer = "1.2.826.0.1.3680043.2.1143.93", ct = "1.2.826.0.1.3680043.2.1143.94";
	writeSeries(folder / "scans", "a", localizer, "Localizer", 1, 8);
	writeSeries(folder / "scans", "ct", ct, "CT abdomen", 10, 16);
	ASSERT_EQ(run({"convert", path("scans"), path("all.qvx")}).status, 0);
	const std::vector<std::string> inputs = files();
	expectRefusal({"convert", path("all.qvx"), path("one.nii.gz")},
	              "as .nii.gz ('" + path("one.nii.gz") +
	                  "'): a .nii.gz file holds one of them; give --select N to write the N-th alone (N from 1 to 2), or write them all as .qvx",
	              inputs, "two sets");
	const Result outOfRange = run({"convert", "--select", "3", path("all.qvx"), path("one.nii.gz")});
	EXPECT_EQ(outOfRange.status, 2);
	EXPECT_NE(outOfRange.err.find("--select N picks one of the 2 data of '" + path("all.qvx") + "' (N from 1 to 2), got '3'"), std::string::npos)
	    << outOfRange.err;
	EXPECT_EQ(files(), inputs);

	// The one selected is written, from the native file and from the DICOM folder alike.
	const struct
	{
		std::string in;
		const char* select;
		const char* dims;
	} cases[] = {{path("all.qvx"), "2", "DimSize = 16 16 10\n"}, {path("scans"), "1", "DimSize = 8 8"}};
	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.in + " " + c.select);
		const Result r = run({"convert", "--select", c.select, c.in, path("one.nii.gz")});
		ASSERT_EQ(r.status, 0) << r.err;
		ASSERT_EQ(run({"convert", path("one.nii.gz"), path("one.mha")}).status, 0);
		EXPECT_NE(readFile(path("one.mha")).find(c.dims), std::string::npos) << readFile(path("one.mha")).substr(0, 300);
		fs::remove(path("one.nii.gz"));
		fs::remove(path("one.mha"));
	}
}

TEST_F(QvHost, ADicomFolderOfSeveralSeriesIsNeverReadAsItsFirst)
{
	// A scanner's folder: a one-slice localizer whose file sorts first, and a CT of 10 slices.
	const std::string localizer = "1.2.826.0.1.3680043.2.1143.91", ct = "1.2.826.0.1.3680043.2.1143.92";
	writeSeries(folder / "scans", "a", localizer, "Localizer", 1, 8);
	writeSeries(folder / "scans", "ct", ct, "CT abdomen", 10, 16);
	const std::string scans = path("scans");
	// Numbered as convert --select counts them.
	const std::string several =
	    "'" + scans + "' holds 2 DICOM series, where one image is expected: 1: series " + localizer +
	    " \"Localizer\" of 1 slice, 2: series " + ct +
	    " \"CT abdomen\" of 10 slices; give one series as a folder holding its files alone (one file of a "
	    "series of slices reads as that slice alone), or the N-th written alone by convert --select N (N from 1 to 2)";
	std::ofstream(path("list.txt")) << "#image\nscans\n";
	std::ofstream(path("pipeline.yaml")) << "loaders_configuration:\n  - datalist:\n      path: list.txt\n";
	const std::vector<std::string> inputs = {"list.txt", "pipeline.yaml", "scans"};
	// Wherever one image is expected, before the work; the road's own words name where the folder was given.
	const struct
	{
		const char* what;
		std::vector<std::string> args;
		std::string message;
	} roads[] = {
	    {"a field",
	     {"run-sequence", example("pad_sequence.yaml"), "--field", "image=" + scans, "--out", "image=" + path("o.mha")},
	     "--field image=" + several},
	    {"a target",
	     {"run-sequence", example("pad_sequence.yaml"), "--target", "label=" + scans, "--out", "label=" + path("o.mha")},
	     "--target label=" + several},
	    {"a data-list cell",
	     {"run-pipeline", path("pipeline.yaml"), "--out", path("items")},
	     "item 0 failed: data-list row 1 (line 2 of '" + path("list.txt") + "'): " + several},
	    {"the input of an algorithm of one image",
	     {"run-algorithm", "ML.AddPositionAsChannel", "--in", scans, "--out", path("o.mha")},
	     "--in " + several},
	    {"one input of an algorithm of several",
	     {"run-algorithm", "ML.OperationsSequence", "--param", "configPath=" + example("pad_sequence.yaml"), "--in", scans, "--out",
	      path("o.mha")},
	     "--in " + several},
	    {"a label map", {"run-algorithm", "ML.Metric", "--label", scans, "--label", scans}, "--label " + several},
	    {"a file of one image", {"convert", scans, path("o.mha")}, several + "; a .qvx file takes every series"},
	    {"a NIfTI file", {"convert", scans, path("o.nii.gz")}, several + "; a .qvx file takes every series"},
	};
	for (const auto& road : roads)
		expectRefusal(road.args, road.message, inputs, road.what, true);

	// A native file takes every series, each named by its UID.
	const Result all = run({"convert", scans, path("all.qvx")});
	ASSERT_EQ(all.status, 0) << all.err;
	EXPECT_EQ(all.out, "wrote " + path("all.qvx") + " (SharedImageSet and SharedImageSet)\n");
	const Result described = run({"describe", "ML.Metric", "--in", path("all.qvx")});
	ASSERT_EQ(described.status, 0) << described.err;
	EXPECT_NE(described.out.find(localizer + ", " + ct), std::string::npos) << described.out;
	// A field is one datum, whatever file holds several.
	expectRefusal({"run-sequence", example("pad_sequence.yaml"), "--field", "image=" + path("all.qvx"), "--out", "image=" + path("o.mha")},
	              "--field image='" + path("all.qvx") + "' holds 2 data (SharedImageSet '" + localizer + "', SharedImageSet '" + ct +
	                  "'), where one is expected; give a file of one",
	              {"all.qvx", "list.txt", "pipeline.yaml", "scans"}, "a native file of several");

	// A multi-frame file is a series by itself, and can be given so.
	DicomContent cine;
	cine.frames = 3;
	cine.seriesUid = "1.2.826.0.1.3680043.2.1143.93";
	cine.values = Quorvane::TestSupport::counting(cine);
	ASSERT_TRUE(Quorvane::TestSupport::writeDicom(path("scans/cine.dcm"), cine));
	expectRefusal({"run-algorithm", "ML.AddPositionAsChannel", "--in", scans, "--out", path("o.mha")},
	              "holds 3 DICOM series, where one image is expected: 1: series " + localizer + " \"Localizer\" of 1 slice, 2: series " +
	                  ct + " \"CT abdomen\" of 10 slices, 3: series " + cine.seriesUid +
	                  " of 3 frames in 'cine.dcm'; give one series as a folder holding its files alone, or a multi-frame file by itself",
	              {"all.qvx", "list.txt", "pipeline.yaml", "scans"}, "a multi-frame file");
	ASSERT_EQ(run({"convert", path("scans/cine.dcm"), path("cine.mha")}).status, 0);
}

TEST_F(QvHost, DicomInputsAreNamedAfterTheFolderOrFileGiven)
{
	// Algorithms know their inputs by name: an item's fields take them, and a field's file is named after it.
	writeSeries(folder / "chest ct", "s", "1.2.826.0.1.3680043.2.1143.94", "Chest", 2, 4);
	for (const auto& [given, field] : std::vector<std::pair<std::string, std::string>>{
	         {path("chest ct"), "chest_ct"}, {path("chest ct") + "/", "chest_ct"}, {path("chest ct/s1.dcm"), "s1"}})
	{
		SCOPED_TRACE(given);
		const Result grouped = run({"run-algorithm", "ML.GroupToDataItem", "--in", given, "--out", path("item.qvx")});
		ASSERT_EQ(grouped.status, 0) << grouped.err;
		const Result split = run({"convert", path("item.qvx"), path("x.mha")});
		ASSERT_EQ(split.status, 0) << split.err;
		EXPECT_EQ(split.out, "wrote " + path("x_" + field + ".mha") + "\n");
		fs::remove(path("item.qvx"));
		fs::remove(path("x_" + field + ".mha"));
	}
}

namespace
{
	using Orientation = std::array<double, 6>;
	const Orientation axial = {1, 0, 0, 0, 1, 0};

	/// A slice of 4 × 3 pixels counting up, of the series given, at the position and in the orientation given; with
	/// `frame`, in that frame of reference.
	void writeSlice(const fs::path& file, const std::string& uid, const std::string& description, const Eigen::Vector3d& position,
	                const Orientation& orientation = axial, const std::string& frame = "")
	{
		fs::create_directories(file.parent_path());
		DicomContent c;
		c.seriesUid = uid;
		c.position = position;
		c.orientation = orientation;
		c.values = Quorvane::TestSupport::counting(c);
		if (!description.empty())
			c.attributes.push_back({DCM_SeriesDescription, description});
		if (!frame.empty())
			c.attributes.push_back({DCM_FrameOfReferenceUID, frame});
		ASSERT_TRUE(Quorvane::TestSupport::writeDicom(file.string(), c));
	}

	/// The several-series refusal of a folder, in the words every road gives it.
	std::string severalSeries(const fs::path& folder, size_t total, const std::vector<std::string>& read,
	                          const std::vector<std::string>& notRead)
	{
		std::string listed;
		for (size_t i = 0; i < read.size(); ++i)
			listed += (i ? ", " : "") + std::to_string(i + 1) + ": " + read[i];
		for (const std::string& series : notRead)
			listed += "; " + series;
		return "'" + folder.string() + "' holds " + std::to_string(total) + " DICOM series, where one image is expected: " + listed +
		       "; give one series as a folder holding its files alone (one file of a series of slices reads as that slice alone), or " +
		       (read.size() == 1 ? std::string("the one that can be read written alone by convert --select 1")
		                         : "the N-th written alone by convert --select N (N from 1 to " + std::to_string(read.size()) + ")");
	}
} // namespace

TEST_F(QvHost, ASeriesThatCannotBeReadLeavesTheOthersToSelectAndToANativeFile)
{
	// A scanner's folder, files without extension: a tri-plane localizer, whose three slices lie in three planes,
	// beside two series that stack.
	const std::string localizer = "1.2.826.0.1.3680043.2.1143.101", t1 = "1.2.826.0.1.3680043.2.1143.102",
	                  t2 = "1.2.826.0.1.3680043.2.1143.103";
	const fs::path mr = folder / "MR2";
	fs::create_directories(mr);
	const Orientation planes[] = {axial, {0, 1, 0, 0, 0, -1}, {1, 0, 0, 0, 0, -1}};
	for (int k = 0; k < 3; ++k)
		writeSlice(mr / fmt::format("loc{}", k), localizer, "Localizer", Eigen::Vector3d::Zero(), planes[k]);
	for (int k = 0; k < 4; ++k)
		writeSlice(mr / fmt::format("t1-{}", k), t1, "T1", Eigen::Vector3d(0, 0, 2.0 * k));
	for (int k = 0; k < 2; ++k)
		writeSlice(mr / fmt::format("t2-{}", k), t2, "T2", Eigen::Vector3d(0, 0, 3.0 * k));
	std::ofstream(path("list.txt")) << "#image\nMR2\n";
	std::ofstream(path("pipeline.yaml")) << "loaders_configuration:\n  - datalist:\n      path: list.txt\n";

	// The localizer is named with why it cannot be stacked, naming its slices; the others are numbered as --select counts.
	const std::string localizerNotRead = "series " + localizer +
	                                     " \"Localizer\" of 3 slices cannot be read: its slices differ in orientation: its slice '" +
	                                     (mr / "loc1").string() + "' has rows along (0, 1, 0) and columns along (0, 0, -1), its slice '" +
	                                     (mr / "loc0").string() + "' has rows along (1, 0, 0) and columns along (0, 1, 0)";
	const std::string t1Text = "series " + t1 + " \"T1\" of 4 slices", t2Text = "series " + t2 + " \"T2\" of 2 slices";
	auto refusedOnEveryRoad = [&](const std::string& several)
	{
		const std::vector<std::string> inputs = files();
		const struct
		{
			const char* what;
			std::vector<std::string> args;
			std::string message;
		} roads[] = {
		    {"convert", {"convert", mr.string(), path("o.mha")}, several + "; a .qvx file takes every series that can be read"},
		    {"a field",
		     {"run-sequence", example("pad_sequence.yaml"), "--field", "image=" + mr.string(), "--out", "image=" + path("o.mha")},
		     "--field image=" + several},
		    {"an input", {"run-algorithm", "ML.AddPositionAsChannel", "--in", mr.string(), "--out", path("o.mha")}, "--in " + several},
		    {"a data-list cell",
		     {"run-pipeline", path("pipeline.yaml"), "--out", path("items")},
		     "item 0 failed: data-list row 1 (line 2 of '" + path("list.txt") + "'): " + several},
		};
		for (const auto& road : roads)
			expectRefusal(road.args, road.message, inputs, road.what, true);
	};
	refusedOnEveryRoad(severalSeries(mr, 3, {t1Text, t2Text}, {localizerNotRead}));

	// --select takes a series that can be read, and a native file takes them all, naming the one passed over.
	const Result selected = run({"convert", "--select", "2", mr.string(), path("t2.mha")});
	ASSERT_EQ(selected.status, 0) << selected.err;
	EXPECT_EQ(selected.err, "");
	EXPECT_NE(readFile(path("t2.mha")).find("DimSize = 3 4 2\n"), std::string::npos);
	const Result all = run({"convert", mr.string(), path("all.qvx")});
	ASSERT_EQ(all.status, 0) << all.err;
	EXPECT_EQ(all.out, "wrote " + path("all.qvx") + " (SharedImageSet and SharedImageSet)\n");
	EXPECT_EQ(all.err, "qvhost: warning: '" + mr.string() + "': " + localizerNotRead + "; it is passed over\n");
	ASSERT_EQ(run({"convert", "--select", "1", path("all.qvx"), path("t1.mha")}).status, 0);
	EXPECT_NE(readFile(path("t1.mha")).find("DimSize = 3 4 4\n"), std::string::npos);
	for (const char* written : {"t1.mha", "t2.mha", "all.qvx"})
		fs::remove(path(written));

	// One series that can be read beside one that cannot is still not the folder's image.
	for (int k = 0; k < 2; ++k)
		fs::remove(mr / fmt::format("t2-{}", k));
	refusedOnEveryRoad(severalSeries(mr, 2, {t1Text}, {localizerNotRead}));
	ASSERT_EQ(run({"convert", "--select", "1", mr.string(), path("t1.mha")}).status, 0);
	fs::remove(path("t1.mha"));

	// A damaged file fails the series that it names, not the folder.
	fs::remove_all(mr);
	fs::create_directories(mr);
	for (int k = 0; k < 3; ++k)
		writeSlice(mr / fmt::format("t1-{}", k), t1, "T1", Eigen::Vector3d(0, 0, 2.0 * k));
	for (int k = 0; k < 2; ++k)
		writeSlice(mr / fmt::format("t2-{}", k), t2, "T2", Eigen::Vector3d(0, 0, 3.0 * k));
	const std::string whole = readFile(mr / "t1-2");
	std::ofstream(mr / "t1-2", std::ios::binary) << whole.substr(0, whole.size() - 4);
	refusedOnEveryRoad(severalSeries(mr, 2, {t2Text},
	                                 {"series " + t1 + " \"T1\" of 3 files cannot be read: '" + (mr / "t1-2").string() +
	                                  "': the file is cut short: its pixel data element at byte " + std::to_string(whole.size() - 12 - 24) +
	                                  " claims 24 bytes, 20 remain"}));
	ASSERT_EQ(run({"convert", "--select", "1", mr.string(), path("t2.mha")}).status, 0);
}

TEST_F(QvHost, ADicomFolderInADataListIsReadAsEveryOtherRoadReadsIt)
{
	// Scanner files without extension, carrying the DICOM signature.
	const std::string uid = "1.2.826.0.1.3680043.2.1143.111";
	for (int k = 0; k < 3; ++k)
		writeSlice(folder / "even" / fmt::format("IM{}", k), uid, "", Eigen::Vector3d(0, 0, 2.0 * k));
	for (double z : {0.0, 1.0, 3.0})
		writeSlice(folder / "uneven" / fmt::format("IM{}", z), uid, "", Eigen::Vector3d(0, 0, z));
	fs::create_directories(folder / "notes");
	std::ofstream(path("notes/readme.txt")) << "scanned on Tuesday\n";
	std::ofstream(path("pipeline.yaml")) << "loaders_configuration:\n  - datalist:\n      path: list.txt\n";
	std::ofstream(path("keep.yaml")) << "preprocessing:\n  - Pad:\n      pad_size_x: [0, 0]\n";
	const std::vector<std::string> inputs = {"even", "keep.yaml", "list.txt", "notes", "pipeline.yaml", "uneven"};
	const struct
	{
		const char* name;
		std::string cause; ///< empty: read
	} folders[] = {
	    {"even", ""},
	    {"uneven", "its slices are not evenly spaced (gaps of 1 and 2 mm)"},
	    {"notes", "the folder holds no DICOM file ('readme.txt' is neither named .dcm nor signed as DICOM)"},
	};
	for (const auto& f : folders)
	{
		SCOPED_TRACE(f.name);
		std::ofstream(path("list.txt")) << "#image\n" << f.name << "\n";
		const std::vector<std::vector<std::string>> roads = {
		    {"run-pipeline", path("pipeline.yaml"), "--out", path("items")},
		    {"run-sequence", path("keep.yaml"), "--field", "image=" + path(f.name), "--out", "image=" + path("o.mha")},
		    {"run-algorithm", "ML.AddPositionAsChannel", "--in", path(f.name), "--out", path("o.mha")},
		    {"convert", path(f.name), path("o.mha")}};
		for (const auto& road : roads)
		{
			SCOPED_TRACE(road.front());
			if (f.cause.empty())
			{
				const Result r = run(road);
				EXPECT_EQ(r.status, 0) << r.err;
				fs::remove_all(path("items"));
				fs::remove(path("o.mha"));
			}
			else
				expectRefusal(road, "Cannot read DICOM '" + path(f.name) + "': " + f.cause, inputs, road.front(), true);
		}
	}
}

TEST_F(QvHost, DicomObjectsWithoutAnImageAndOtherFilesArePassedOverNamedOnce)
{
	// A radiotherapy export: a CT series, its structure set, a presentation state without extension, notes, a hidden
	// file and a folder.
	const fs::path ct = folder / "ct";
	const std::string uid = "1.2.826.0.1.3680043.2.1143.121";
	for (int k = 0; k < 3; ++k)
		writeSlice(ct / fmt::format("ct{}.dcm", k), uid, "", Eigen::Vector3d(0, 0, 2.0 * k));
	ASSERT_TRUE(Quorvane::TestSupport::writeDicomWithoutImage((ct / "RS.dcm").string(), UID_RTStructureSetStorage, "1.2.3.4", "RTSTRUCT"));
	ASSERT_TRUE(Quorvane::TestSupport::writeDicomWithoutImage((ct / "PR").string(), UID_GrayscaleSoftcopyPresentationStateStorage,
	                                                          "1.2.3.5", "PR"));
	{
		// An index of the files, as media exports write beside them; it names its class in its meta header alone.
		DcmDicomDir index((ct / "DICOMDIR").c_str(), "EXPORT");
		ASSERT_TRUE(index.write().good());
	}
	std::ofstream((ct / "README").string()) << "exported for planning\n";
	std::ofstream((ct / ".DS_Store").string()) << "settings";
	fs::create_directories(ct / "plans");
	const std::string warnings =
	    "qvhost: warning: DICOM folder '" + ct.string() + "': 'DICOMDIR' (" + dcmFindNameOfUID(UID_MediaStorageDirectoryStorage) +
	    "), 'PR' (" + dcmFindNameOfUID(UID_GrayscaleSoftcopyPresentationStateStorage) +
	    ") and 'RS.dcm' (" + dcmFindNameOfUID(UID_RTStructureSetStorage) + ") hold no image; they are passed over\n" +
	    "qvhost: warning: DICOM folder '" + ct.string() +
	    "': 'README' is neither named .dcm nor signed as DICOM (\"DICM\" after a 128-byte preamble); it is passed over\n";
	for (const char* out : {"ct.mha", "ct.qvx"})
	{
		SCOPED_TRACE(out);
		const Result r = run({"convert", ct.string(), path(out)});
		ASSERT_EQ(r.status, 0) << r.err;
		EXPECT_EQ(r.err, warnings);
	}
	EXPECT_NE(readFile(path("ct.mha")).find("DimSize = 3 4 3\n"), std::string::npos);

	// A folder of such objects alone, or of no DICOM, names what it holds.
	for (int k = 0; k < 3; ++k)
		fs::remove(ct / fmt::format("ct{}.dcm", k));
	const std::vector<std::string> inputs = files();
	expectRefusal({"convert", ct.string(), path("o.mha")},
	              "Cannot read DICOM '" + ct.string() + "': the folder holds no DICOM image ('DICOMDIR' (" +
	                  dcmFindNameOfUID(UID_MediaStorageDirectoryStorage) + "), 'PR' (" +
	                  dcmFindNameOfUID(UID_GrayscaleSoftcopyPresentationStateStorage) + ") and 'RS.dcm' (" +
	                  dcmFindNameOfUID(UID_RTStructureSetStorage) +
	                  ") hold no image; 'README' is neither named .dcm nor signed as DICOM; sub-folders are not entered: 'plans')",
	              inputs, "objects without an image");
}

TEST_F(QvHost, DicomSeriesAreSetAgainstTheStackTheyAreReadAs)
{
	// 41 slices 2.5 mm apart on average: each gap within a hundredth of it, the slices not.
	auto drifting = [](int k) { return Eigen::Vector3d(0, 0, (k <= 20 ? 248 * k : 248 * 20 + 252 * (k - 20)) / 100.0); };
	auto leaning = [](int k) { return Eigen::Vector3d(2 * k / 100.0, 0, 2.5 * k); };
	auto jittered = [](int k) { return Eigen::Vector3d(0, 0, 2.5 * k + (k % 2 ? -0.01 : 0.01)); };
	const fs::path series = folder / "series";
	auto slice = [&](int k) { return (series / fmt::format("s{}.dcm", k)).string(); };
	const std::string driftReason = "its slices are not evenly spaced: their gaps of 2.48 to 2.52 mm add up, so that its slice '" +
	                                slice(20) + "' lies 0.4 mm from its place in the stack of 2.5 mm spacing from its slice '" + slice(0) +
	                                "' to '" + slice(40) + "', more than 0.025 mm (a hundredth of the slice spacing)";
	const struct
	{
		const char* what;
		std::function<Eigen::Vector3d(int)> position;
		std::string reason; ///< empty: read
	} cases[] = {
	    {"gaps that add up", drifting, driftReason},
	    {"a stack that leans 0.46°", leaning,
	     "its slices are not stacked along their normal (a tilted acquisition), which is not supported: its slice '" + slice(40) +
	         "' lies 0.8 mm beside the line along the normal through its slice '" + slice(0) +
	         "', more than 0.025 mm (a hundredth of the slice spacing)"},
	    {"jitter within the tolerance", jittered, ""},
	};
	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.what);
		for (int k = 0; k <= 40; ++k)
			writeSlice(slice(k), "1.2.826.0.1.3680043.2.1143.131", "", c.position(k));
		if (c.reason.empty())
		{
			const Result r = run({"convert", series.string(), path("out.mha")});
			ASSERT_EQ(r.status, 0) << r.err;
			EXPECT_NE(readFile(path("out.mha")).find("DimSize = 3 4 41\n"), std::string::npos);
			fs::remove(path("out.mha"));
		}
		else
			expectRefusal({"convert", series.string(), path("out.mha")}, "Cannot read DICOM '" + series.string() + "': " + c.reason,
			              {"series"}, c.what);
		fs::remove_all(series);
	}

	// The frames of an enhanced multi-frame file alike.
	DicomContent enhanced;
	enhanced.frames = 41;
	enhanced.orientation = axial;
	for (int k = 0; k <= 40; ++k)
		enhanced.framePositions.push_back(drifting(k));
	enhanced.values = Quorvane::TestSupport::counting(enhanced);
	ASSERT_TRUE(Quorvane::TestSupport::writeDicom(path("enhanced.dcm"), enhanced));
	expectRefusal(
	    {"convert", path("enhanced.dcm"), path("out.mha")},
	    "Cannot read DICOM '" + path("enhanced.dcm") +
	        "': its slices are not evenly spaced: their gaps of 2.48 to 2.52 mm add up, so that its frame 21 lies 0.4 mm from its place "
	        "in the stack of 2.5 mm spacing from its frame 1 to 41, more than 0.025 mm (a hundredth of the slice spacing)",
	    {"enhanced.dcm"}, "an enhanced multi-frame file");
	fs::remove(path("enhanced.dcm"));

	// Slices of one series in two frames of reference; a slice that names none is taken to share the others'.
	const std::string uid = "1.2.826.0.1.3680043.2.1143.132";
	writeSlice(slice(0), uid, "", Eigen::Vector3d(0, 0, 0), axial, "1.2.826.0.1.3680043.2.1143.7001");
	writeSlice(slice(1), uid, "", Eigen::Vector3d(0, 0, 1), axial);
	writeSlice(slice(2), uid, "", Eigen::Vector3d(0, 0, 2), axial, "1.2.826.0.1.3680043.2.1143.7001");
	const Result shared = run({"convert", series.string(), path("out.mha")});
	ASSERT_EQ(shared.status, 0) << shared.err;
	fs::remove(path("out.mha"));
	writeSlice(slice(2), uid, "", Eigen::Vector3d(0, 0, 2), axial, "1.2.826.0.1.3680043.2.1143.7002");
	expectRefusal({"convert", series.string(), path("out.mha")},
	              "Cannot read DICOM '" + series.string() +
	                  "': its slices lie in different frames of reference (FrameOfReferenceUID): its slice '" + slice(0) +
	                  "' in 1.2.826.0.1.3680043.2.1143.7001, its slice '" + slice(2) +
	                  "' in 1.2.826.0.1.3680043.2.1143.7002, so that their positions do not place them in one volume",
	              {"series"}, "two frames of reference");
}

TEST_F(QvHost, DicomSeriesWithSlicesWithoutAPositionAreRefusedNamingThem)
{
	// An InstanceNumber gives an order, not a place: a slice without ImagePositionPatient cannot be stacked with others.
	const fs::path series = folder / "series";
	auto slice = [&](size_t k) { return (series / fmt::format("s{}.dcm", k)).string(); };
	const struct
	{
		std::vector<std::optional<double>> positions;
		std::string reason; ///< empty: read
	} cases[] = {
	    {{0.0, std::nullopt, 4.0}, "its slice '" + slice(1) + "' has no ImagePositionPatient, so its place in the series is unknown"},
	    {{std::nullopt, std::nullopt, std::nullopt},
	     "its slices '" + slice(0) + "' and 2 more have no ImagePositionPatient, so their places in the series are unknown"},
	    // Alone, a slice is an image of its own, as it was.
	    {{std::nullopt}, ""},
	};
	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.positions.size());
		fs::create_directories(series);
		for (size_t k = 0; k < c.positions.size(); ++k)
		{
			DicomContent content;
			content.values = Quorvane::TestSupport::counting(content);
			if (c.positions[k])
				content.position = Eigen::Vector3d(0, 0, *c.positions[k]);
			content.instance = int(k) + 1;
			ASSERT_TRUE(Quorvane::TestSupport::writeDicom(slice(k), content));
		}
		if (c.reason.empty())
		{
			for (const std::string& in : {series.string(), slice(0)})
			{
				const Result r = run({"convert", in, path("out.mha")});
				EXPECT_EQ(r.status, 0) << r.err;
				EXPECT_EQ(r.err, "");
				fs::remove(path("out.mha"));
			}
		}
		else
			expectRefusal({"convert", series.string(), path("out.mha")}, "Cannot read DICOM '" + series.string() + "': " + c.reason,
			              {"series"}, c.reason);
		fs::remove_all(series);
	}
}

namespace
{
	/// 8-bit pixels, grey or RGB, of a smooth ramp along each row (which JPEG keeps nearly as it is); the frames of
	/// several are placed one after another, so that they read as one volume.
	DicomContent eightBit(int rows, int columns, int samples, int frames = 1)
	{
		DicomContent c;
		c.rows = rows;
		c.columns = columns;
		c.samples = samples;
		c.frames = frames;
		c.photometric = samples == 3 ? "RGB" : "MONOCHROME2";
		c.bitsAllocated = c.bitsStored = 8;
		c.values.resize(size_t(rows) * size_t(columns) * size_t(samples) * size_t(frames));
		for (size_t i = 0; i < c.values.size(); ++i)
			c.values[i] = uint32_t(40 + (i / size_t(samples)) % size_t(columns) * 2);
		for (int f = 0; f < frames && frames > 1; ++f)
			c.framePositions.push_back(Eigen::Vector3d(0, 0, f));
		return c;
	}

	/// The content's attributes holding the JPEG images given, one fragment each.
	DicomContent holding(DicomContent c, const std::vector<std::vector<uint8_t>>& images)
	{
		c.transfer = "jpeg";
		c.fragments = images;
		c.values.clear();
		return c;
	}

	/// The image without its end-of-image marker (and the byte that padded it).
	std::vector<uint8_t> withoutEnd(std::vector<uint8_t> image)
	{
		while (!image.empty() && image.back() == 0)
			image.pop_back();
		image.resize(image.size() - 2);
		return image;
	}

	/// The image cut in the middle of its scan, its end-of-image marker kept (or not).
	std::vector<uint8_t> cutScan(const std::vector<uint8_t>& image, bool keepEnd)
	{
		std::vector<uint8_t> cut(image.begin(), image.begin() + long(image.size() * 2 / 3));
		if (cut.back() == 0xff)
			cut.pop_back();
		if (keepEnd)
			cut.insert(cut.end(), {0xff, 0xd9});
		return cut;
	}
} // namespace

TEST_F(QvHost, DicomJpegImagesAreSetAgainstWhatTheAttributesDeclare)
{
	// JPEG images made by DCMTK's encoder, then put into files whose attributes declare what they declare.
	auto images = [&](const DicomContent& c)
	{
		auto made = Quorvane::TestSupport::jpegImages(c, path("scratch.dcm"));
		fs::remove(path("scratch.dcm"));
		EXPECT_EQ(made.size(), size_t(c.frames));
		return made;
	};
	const auto grey10 = images(eightBit(10, 10, 1)).front();
	const auto grey64 = images(eightBit(64, 64, 1)).front();
	auto declared = [](int rows, int columns, const std::string& samples)
	{ return fmt::format("where its attributes declare {} rows, {} columns and {}", rows, columns, samples); };
	const std::string tenByTen = "is an image of 10 rows, 10 columns and 1 sample, ";
	const std::string damaged = "are damaged: Corrupt JPEG data: premature end of data segment";
	const struct
	{
		std::string name;
		DicomContent content;
		std::string reason;
	} cases[] = {
	    {"larger.dcm", holding(eightBit(20, 30, 1), {grey10}), "frame 1 of its JPEG data " + tenByTen + declared(20, 30, "1 sample")},
	    {"grey-as-rgb.dcm", holding(eightBit(10, 10, 3), {grey10}), "frame 1 of its JPEG data " + tenByTen + declared(10, 10, "3 samples")},
	    // Refused before the decoder takes the 4 GB the attributes declare.
	    {"huge.dcm", holding(eightBit(1, 1, 1), {grey10}), ""},
	    {"second-frame.dcm", holding(eightBit(64, 64, 1, 2), {grey64, grey10}),
	     "frame 2 of its JPEG data " + tenByTen + declared(64, 64, "1 sample")},
	    {"one-image-of-two.dcm", holding(eightBit(64, 64, 1, 2), {grey64}), "its JPEG data hold 1 image where NumberOfFrames says 2"},
	    // Data the decoder fills in where they end, warning only.
	    {"damaged.dcm", holding(eightBit(64, 64, 1), {cutScan(grey64, true)}), "the JPEG data of frame 1 " + damaged},
	    {"damaged-second.dcm", holding(eightBit(64, 64, 1, 2), {grey64, cutScan(grey64, true)}), "the JPEG data of frame 2 " + damaged},
	    // Given its missing end marker, a cut image is still one the decoder warns of.
	    {"cut-without-end.dcm", holding(eightBit(64, 64, 1), {cutScan(grey64, false)}), "the JPEG data of frame 1 " + damaged},
	};
	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.name);
		DicomContent content = c.content;
		std::string reason = c.reason;
		if (c.name == "huge.dcm")
		{
			content.rows = content.columns = 65535;
			reason = "frame 1 of its JPEG data " + tenByTen + declared(65535, 65535, "1 sample");
		}
		ASSERT_TRUE(Quorvane::TestSupport::writeDicom(path(c.name), content));
		expectRefusal({"convert", path(c.name), path("out.mha")}, path(c.name) + "': " + reason, {c.name}, c.name);
		fs::remove(path(c.name));
	}

	// An image without its end marker, and one whose data go on beyond the frames, read as the whole image does.
	const struct
	{
		std::string name;
		DicomContent content;
		std::string warning;
	} read[] = {
	    {"whole.dcm", holding(eightBit(64, 64, 1, 2), {grey64, grey64}), ""},
	    {"without-end.dcm", holding(eightBit(64, 64, 1, 2), {withoutEnd(grey64), withoutEnd(grey64)}), ""},
	    {"three-images-of-two.dcm", holding(eightBit(64, 64, 1, 2), {grey64, grey64, grey10}),
	     "its JPEG data hold 3 images where NumberOfFrames says 2; the first 2 are read"},
	};
	std::vector<uint8_t> whole;
	for (const auto& c : read)
	{
		SCOPED_TRACE(c.name);
		ASSERT_TRUE(Quorvane::TestSupport::writeDicom(path(c.name), c.content));
		const Result r = run({"convert", path(c.name), path("out.mha")});
		ASSERT_EQ(r.status, 0) << r.err;
		EXPECT_EQ(r.err, c.warning.empty() ? "" : "qvhost: warning: DICOM '" + path(c.name) + "': " + c.warning + "\n");
		const std::vector<uint8_t> pixels = pixelsOf<uint8_t>(readFile(path("out.mha")));
		ASSERT_EQ(pixels.size(), 2u * 64 * 64);
		if (whole.empty())
			whole = pixels;
		EXPECT_EQ(pixels, whole);
		fs::remove(path("out.mha"));
	}
}

namespace
{
	/// The file as `c` holds it, with its data set (not its meta header) written in implicit VR though the meta
	/// header names the transfer syntax `c` has, as some writers do: the data set is DCMTK's own implicit VR
	/// encoding of it, and encapsulated pixel data keep their items under an implicit VR header.
	bool writeImplicitUnderExplicit(const std::string& path, const DicomContent& c)
	{
		if (!Quorvane::TestSupport::writeDicom(path, c))
			return false;
		const std::string file = readFile(path);
		// The meta header: the preamble and signature, then (0002,0000) giving the length of the rest of it.
		const uint32_t metaLength = uint32_t(uint8_t(file[140])) | uint32_t(uint8_t(file[141])) << 8 | uint32_t(uint8_t(file[142])) << 16 |
		                            uint32_t(uint8_t(file[143])) << 24;
		const std::string explicitPixelHeader = std::string("\xe0\x7f\x10\x00OB\x00\x00\xff\xff\xff\xff", 12);
		const size_t pixels = file.find(explicitPixelHeader);
		DcmFileFormat written;
		if (pixels == std::string::npos || written.loadFile(path.c_str()).bad())
			return false;
		DcmDataset attributes(*written.getDataset());
		attributes.findAndDeleteElement(DCM_PixelData);
		if (attributes.saveFile(path.c_str(), EXS_LittleEndianImplicit).bad())
			return false;
		const std::string dataset = readFile(path);
		std::ofstream(path, std::ios::binary) << file.substr(0, 144 + metaLength) << dataset
		                                      << std::string("\xe0\x7f\x10\x00\xff\xff\xff\xff", 8)
		                                      << file.substr(pixels + explicitPixelHeader.size());
		return true;
	}
} // namespace

TEST_F(QvHost, DicomFilesThatEndEarlyOrHoldNoDicomSayWhy)
{
	DicomContent slice;
	slice.values = Quorvane::TestSupport::counting(slice);
	// PatientName in implicit VR, its 4-byte length made to claim 100000 bytes.
	DicomContent named = slice;
	named.transfer = "implicit";
	named.edit = [](DcmDataset& ds) { ds.putAndInsertString(DCM_PatientName, "Doe^Jane"); };
	ASSERT_TRUE(Quorvane::TestSupport::writeDicom(path("long-name.dcm"), named));
	std::string bytes = readFile(path("long-name.dcm"));
	const size_t name = bytes.find(std::string("\x10\x00\x10\x00\x08\x00\x00\x00"
	                                           "Doe^Jane",
	                                           16));
	ASSERT_NE(name, std::string::npos);
	bytes.replace(name + 4, 4, std::string("\xa0\x86\x01\x00", 4));
	std::ofstream(path("long-name.dcm"), std::ios::binary) << bytes;
	const size_t nameRemains = bytes.size() - name - 8;

	// Cut 5 bytes into the value of MediaStorageSOPInstanceUID, in the meta header.
	ASSERT_TRUE(Quorvane::TestSupport::writeDicom(path("cut-meta.dcm"), slice));
	bytes = readFile(path("cut-meta.dcm"));
	const size_t uid = bytes.find(std::string("\x02\x00\x03\x00UI", 6));
	ASSERT_NE(uid, std::string::npos);
	const unsigned uidLength = uint8_t(bytes[uid + 6]) | uint8_t(bytes[uid + 7]) << 8;
	std::ofstream(path("cut-meta.dcm"), std::ios::binary) << bytes.substr(0, uid + 8 + 5);

	std::ofstream(path("empty.dcm")).close();
	// A data set without meta header is read as what it is; one byte before it, and it is none.
	DicomContent bare = slice;
	bare.bare = true;
	ASSERT_TRUE(Quorvane::TestSupport::writeDicom(path("bare.dcm"), bare));
	std::ofstream(path("stray-byte.dcm"), std::ios::binary) << ' ' << readFile(path("bare.dcm"));

	DicomContent lut = slice;
	lut.edit = [](DcmDataset& ds)
	{
		DcmItem* item = nullptr;
		ds.findOrCreateSequenceItem(DCM_ModalityLUTSequence, item, 0);
		const Uint16 descriptor[] = {4, 0, 16};
		item->putAndInsertUint16Array(DCM_LUTDescriptor, descriptor, 3);
		const Uint16 table[] = {100, 200, 300, 500};
		item->putAndInsertUint16Array(DCM_LUTData, table, 4);
		item->putAndInsertString(DCM_ModalityLUTType, "HU");
	};
	ASSERT_TRUE(Quorvane::TestSupport::writeDicom(path("lut.dcm"), lut));

	const struct
	{
		std::string name;
		std::string reason;
	} cases[] = {
	    {"long-name.dcm", fmt::format("the file is cut short: its element PatientName (0010,0010) at byte {} claims 100000 bytes, {} remain", name,
	                              nameRemains)},
	    {"cut-meta.dcm",
	     fmt::format("the file is cut short inside its meta header: its element MediaStorageSOPInstanceUID (0002,0003) at byte {} claims {} "
	                 "bytes, 5 remain",
	                 uid, uidLength)},
	    {"empty.dcm", "the file is empty"},
	    {"stray-byte.dcm",
	     "it is no DICOM file: it has no DICOM meta header (\"DICM\" after a 128-byte preamble), and read as a data set without one, its "
	     "element ("},
	    {"lut.dcm", "its Modality LUT Sequence, which maps stored values to intensities through a table, is not supported"},
	};
	const std::vector<std::string> inputs = {"bare.dcm", "cut-meta.dcm", "empty.dcm", "long-name.dcm", "lut.dcm", "stray-byte.dcm"};
	for (const auto& c : cases)
		expectRefusal({"convert", path(c.name), path("out.mha")}, "Cannot read DICOM '" + path(c.name) + "': " + c.reason, inputs, c.name);

	const Result r = run({"convert", path("bare.dcm"), path("bare.mha")});
	ASSERT_EQ(r.status, 0) << r.err;
	EXPECT_EQ(r.err, "");
	const std::vector<uint16_t> pixels = pixelsOf<uint16_t>(readFile(path("bare.mha")));
	EXPECT_EQ(std::vector<uint32_t>(pixels.begin(), pixels.end()), slice.values);

	// A data set in implicit VR under JPEG's explicit transfer syntax is read as written, as its twin written
	// as the transfer syntax says.
	DicomContent jpeg = eightBit(16, 16, 1);
	jpeg.transfer = "jpeg";
	ASSERT_TRUE(writeImplicitUnderExplicit(path("implicit.dcm"), jpeg));
	ASSERT_TRUE(Quorvane::TestSupport::writeDicom(path("explicit.dcm"), jpeg));
	const Result twin = run({"convert", path("explicit.dcm"), path("explicit.mha")});
	ASSERT_EQ(twin.status, 0) << twin.err;
	const Result implicit = run({"convert", path("implicit.dcm"), path("implicit.mha")});
	ASSERT_EQ(implicit.status, 0) << implicit.err;
	EXPECT_NE(implicit.err.find("qvhost: warning: DICOM '" + path("implicit.dcm") + "': "), std::string::npos) << implicit.err;
	EXPECT_NE(implicit.err.find(" of its elements are written in implicit VR where its transfer syntax JPEG Baseline says explicit VR; "
	                            "they are read as written\n"),
	          std::string::npos)
	    << implicit.err;
	EXPECT_EQ(lines(implicit.err).size(), 1u) << implicit.err;
	EXPECT_EQ(pixelsOf<uint8_t>(readFile(path("implicit.mha"))), pixelsOf<uint8_t>(readFile(path("explicit.mha"))));
}

TEST_F(QvHost, DicomFoldersPassOverFilesOfNoDicomAndNameTheFilesThatFailThem)
{
	const fs::path series = folder / "series";
	auto slice = [&](const std::string& name, double z)
	{
		DicomContent c;
		c.values = Quorvane::TestSupport::counting(c);
		c.position = Eigen::Vector3d(0, 0, z);
		ASSERT_TRUE(Quorvane::TestSupport::writeDicom((series / name).string(), c));
	};
	fs::create_directories(series);
	slice("a.dcm", 0);
	slice("b.dcm", 1);
	// Nothing of a series: an empty file, and notes named as a slice.
	std::ofstream((series / "c.dcm").string()).close();
	std::ofstream((series / "notes.dcm").string()) << "scanned on Tuesday\n";
	const Result r = run({"convert", series.string(), path("out.mha")});
	ASSERT_EQ(r.status, 0) << r.err;
	EXPECT_EQ(r.err, "qvhost: warning: Cannot read DICOM '" + (series / "c.dcm").string() + "': the file is empty; it is passed over\n" +
	                     "qvhost: warning: Cannot read DICOM '" + (series / "notes.dcm").string() +
	                     "': it is no DICOM file: it has no DICOM meta header (\"DICM\" after a 128-byte preamble), and read as a data set "
	                     "without one, its element (6373,6e61) at byte 0 claims 543450478 bytes, 11 remain; it is passed over\n");
	EXPECT_EQ(pixelsOf<uint16_t>(readFile(path("out.mha"))).size(), 24u);
	fs::remove(path("out.mha"));
	fs::remove(series / "c.dcm");
	fs::remove(series / "notes.dcm");

	// A DICOM file that cannot be read may be a slice: it fails the folder, named.
	ASSERT_TRUE(Quorvane::TestSupport::writeDicom((series / "d.dcm").string(), DicomContent{}));
	const std::string cut = readFile((series / "a.dcm").string());
	std::ofstream((series / "d.dcm").string(), std::ios::binary) << cut.substr(0, cut.size() - 4);
	expectRefusal({"convert", series.string(), path("out.mha")},
	              "Cannot read DICOM '" + (series / "d.dcm").string() + "': the file is cut short: its pixel data element at byte " +
	                  std::to_string(cut.size() - 12 - 24) + " claims 24 bytes, 20 remain",
	              {"series"}, "a cut slice", true);
	fs::remove(series / "d.dcm");
	// Two slices at one position are named.
	slice("d.dcm", 1);
	expectRefusal({"convert", series.string(), path("out.mha")},
	              "Cannot read DICOM '" + series.string() + "': its slices '" + (series / "b.dcm").string() + "' and '" +
	                  (series / "d.dcm").string() + "' lie at the same position (1 mm along the normal of their plane)",
	              {"series"}, "two slices at one position", true);
}

TEST_F(QvHost, DicomLuminanceAndChrominanceAreReadAsRgb)
{
	// Two rows of four pixels: red, red, black, white; two greens, and two colours clipped. pydicom's YBR_FULL to RGB
	// conversion gives the RGB values below.
	const std::vector<uint32_t> full = {76, 85, 255, 76, 85, 255, 0, 128, 128, 255, 128, 128,
	                                    150, 44, 21, 200, 44, 21, 30, 255, 0, 240, 255, 0};
	const std::vector<uint8_t> rgb = {254, 0, 0, 254, 0, 0, 0, 0, 0, 255, 255, 255, 0, 255, 1, 50, 255, 51, 0, 78, 255, 61, 255, 255};
	// Each pair of pixels shares its chrominance: Y0 Y1 Cb Cr.
	const std::vector<uint32_t> shared = {76, 76, 85, 255, 0, 255, 128, 128, 150, 200, 44, 21, 30, 240, 255, 0};
	auto ybr = [](const std::string& photometric, const std::vector<uint32_t>& values, int columns = 4)
	{
		DicomContent c;
		c.rows = 2;
		c.columns = columns;
		c.samples = 3;
		c.bitsAllocated = c.bitsStored = 8;
		c.photometric = photometric;
		c.values = values;
		return c;
	};
	for (const auto& [name, content] : std::vector<std::pair<std::string, DicomContent>>{
	         {"full.dcm", ybr("YBR_FULL", full)}, {"shared.dcm", ybr("YBR_FULL_422", shared)}})
	{
		SCOPED_TRACE(name);
		ASSERT_TRUE(Quorvane::TestSupport::writeDicom(path(name), content));
		const Result r = run({"convert", path(name), path("out.mha")});
		ASSERT_EQ(r.status, 0) << r.err;
		EXPECT_EQ(r.err, "");
		EXPECT_EQ(pixelsOf<uint8_t>(readFile(path("out.mha"))), rgb);
		fs::remove(path("out.mha"));
		fs::remove(path(name));
	}

	DicomContent wide = ybr("YBR_FULL_422", shared);
	wide.bitsAllocated = wide.bitsStored = 16;
	const struct
	{
		std::string name;
		DicomContent content;
		std::string reason;
	} cases[] = {
	    {"odd.dcm", ybr("YBR_FULL_422", std::vector<uint32_t>(12, 128), 3),
	     "its YBR_FULL_422 pixels come in pairs along a row, which its 3 columns do not give"},
	    {"wide.dcm", wide, "its YBR_FULL_422 pixels of unsigned 16 bits are not supported (unsigned 8-bit samples are)"},
	    // Two bytes a pixel where three are declared is short, in any other colour model.
	    {"rgb.dcm", ybr("RGB", shared),
	     "the file is cut short: its pixel data holds 16 bytes where 2 rows, 4 columns, 3 samples of 8 bits and 1 frame need 24"},
	};
	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.name);
		ASSERT_TRUE(Quorvane::TestSupport::writeDicom(path(c.name), c.content));
		expectRefusal({"convert", path(c.name), path("out.mha")}, path(c.name) + "': " + c.reason, {c.name}, c.name);
		fs::remove(path(c.name));
	}
}
