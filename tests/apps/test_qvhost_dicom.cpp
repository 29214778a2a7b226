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
	} cases[] = {
	    {"large.dcm", grey(64, "explicit"), 100, "its pixel data element claims 8192 bytes, 8092 remain"},
	    {"large-implicit.dcm", grey(64, "implicit"), 100, "its pixel data element claims 8192 bytes, 8092 remain"},
	    {"large-big-endian.dcm", grey(64, "big-endian"), 1, "its pixel data element claims 8192 bytes, 8191 remain"},
	    {"small.dcm", grey(4, "explicit"), 10, "its pixel data element claims 32 bytes, 22 remain"},
	    // The delimiter after the fragment (8 bytes) and 92 bytes of the fragment are gone.
	    {"rle.dcm", rgb(64, 64, {literal(plane), literal(plane), literal(plane)}), 100,
	     "item 2 of its compressed pixel data claims 12448 bytes, 12356 remain"},
	    // DCMTK warns of the sequence it found unclosed, before the cause.
	    {"rle-without-delimiter.dcm", rgb(64, 64, {literal(plane), literal(plane), literal(plane)}), 8,
	     "its compressed pixel data end without the delimiter that closes them"},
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
		                             "': the file is cut short: " + c.reason);
		for (size_t i = 0; i + 1 < errors.size(); ++i)
			EXPECT_EQ(errors[i].rfind("qvhost: warning: DcmSequenceOfItems: ", 0), 0u) << errors[i];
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

TEST_F(QvHost, ADicomFolderOfSeveralSeriesIsNeverReadAsItsFirst)
{
	// A scanner's folder: a one-slice localizer whose file sorts first, and a CT of 10 slices.
	const std::string localizer = "1.2.826.0.1.3680043.2.1143.91", ct = "1.2.826.0.1.3680043.2.1143.92";
	writeSeries(folder / "scans", "a", localizer, "Localizer", 1, 8);
	writeSeries(folder / "scans", "ct", ct, "CT abdomen", 10, 16);
	const std::string scans = path("scans");
	const std::string several = "'" + scans + "' holds 2 DICOM series, where one image is expected: series " + localizer +
	                            " \"Localizer\" of 1 slice, series " + ct +
	                            " \"CT abdomen\" of 10 slices; give one series as a folder holding its files alone (one file of a "
	                            "series of slices reads as that slice alone)";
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
	              "holds 3 DICOM series, where one image is expected: series " + localizer + " \"Localizer\" of 1 slice, series " + ct +
	                  " \"CT abdomen\" of 10 slices, series " + cine.seriesUid +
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
