// DICOM files through qvhost, file by file: what would overflow, hang or mislead the library underneath is refused
// by name before it reads the file, and what the attributes say is read whole or refused naming it.
#include "QvHostFixture.h"

#include <zlib.h>

using Quorvane::TestSupport::counting;
using Quorvane::TestSupport::DicomContent;
using Quorvane::TestSupport::rgbOf;
using Quorvane::TestSupport::writeDicom;

namespace
{
	/// The offset of the n-th occurrence (from 1) of `what` in `bytes`; npos when there are fewer.
	size_t nthOccurrence(const std::string& bytes, const std::string& what, int n)
	{
		size_t at = std::string::npos;
		for (int i = 0; i < n; ++i)
		{
			at = bytes.find(what, at == std::string::npos ? 0 : at + 1);
			if (at == std::string::npos)
				break;
		}
		return at;
	}

	/// Where the data set of a file with a meta header begins: after the preamble, the signature and the header
	/// whose length (0002,0000) opens it.
	size_t dataSetOffset(const std::string& bytes)
	{
		return 144 + (uint32_t(uint8_t(bytes[140])) | uint32_t(uint8_t(bytes[141])) << 8 | uint32_t(uint8_t(bytes[142])) << 16 |
		              uint32_t(uint8_t(bytes[143])) << 24);
	}

	/// 8-bit grey frames of a ramp along each row (which JPEG keeps nearly as it is), placed 1 mm apart when several.
	DicomContent greyRamp(int size, int frames = 1)
	{
		DicomContent c;
		c.rows = c.columns = size;
		c.frames = frames;
		c.bitsAllocated = c.bitsStored = 8;
		c.values.resize(size_t(size) * size_t(size) * size_t(frames));
		for (size_t i = 0; i < c.values.size(); ++i)
			c.values[i] = uint32_t(40 + i % size_t(size) * 2);
		for (int f = 0; f < frames && frames > 1; ++f)
			c.framePositions.push_back(Eigen::Vector3d(0, 0, f));
		return c;
	}

	std::string stallMessage(const std::string& which, int at)
	{
		return fmt::format("{} of its JPEG data cannot be decoded: its marker FF 01 at byte {}, before a frame header, stalls the decoder",
		                   which, at);
	}

	/// A DICOM file is a slice a folder may hold: what refuses it alone refuses the folder, naming it.
	class QvHostDicomFile : public QvHost
	{
	protected:
		/// Converts the file of the test's folder, then a folder holding it: both are refused for `reason`; the file
		/// is left where it was.
		void expectRefusedAloneAndInAFolder(const std::string& name, const std::string& reason)
		{
			const std::vector<std::string> inputs = files();
			expectRefusal({"convert", path(name), path("out.mha")}, "Cannot read DICOM '" + path(name) + "': " + reason, inputs, name);
			const fs::path scans = folder / "scans";
			fs::create_directories(scans);
			fs::rename(path(name), scans / name);
			std::vector<std::string> held = {"scans"};
			std::copy_if(inputs.begin(), inputs.end(), std::back_inserter(held), [&](const std::string& f) { return f != name; });
			std::sort(held.begin(), held.end());
			expectRefusal({"convert", scans.string(), path("out.mha")}, "Cannot read DICOM '" + (scans / name).string() + "': " + reason,
			              held, name + " in a folder", true);
			fs::rename(scans / name, path(name));
			fs::remove_all(scans);
		}

		/// Converts the file of the test's folder to "out.mha", then a folder holding it: both read the same image,
		/// each run warning of `warnings` in turn, naming the file where it lies. The file is left where it was.
		void expectReadAloneAndInAFolder(const std::string& name, const std::vector<std::string>& warnings = {})
		{
			auto warned = [&](const std::string& file)
			{
				std::string err;
				for (const std::string& w : warnings)
					err += "qvhost: warning: DICOM '" + file + "': " + w + "\n";
				return err;
			};
			const Result alone = run({"convert", path(name), path("out.mha")});
			ASSERT_EQ(alone.status, 0) << alone.err;
			EXPECT_EQ(alone.err, warned(path(name)));
			const fs::path scans = folder / "scans";
			fs::create_directories(scans);
			fs::rename(path(name), scans / name);
			const Result held = run({"convert", scans.string(), path("held.mha")});
			fs::rename(scans / name, path(name));
			fs::remove_all(scans);
			ASSERT_EQ(held.status, 0) << held.err;
			EXPECT_EQ(held.err, warned((scans / name).string()));
			EXPECT_EQ(readFile(path("held.mha")), readFile(path("out.mha")));
			fs::remove(path("held.mha"));
		}
	};
} // namespace

TEST_F(QvHostDicomFile, SequencesNestedTooDeeplyAreRefusedBeforeTheLibraryParsesThem)
{
	const std::string deep = "its sequences nest more than 128 levels deep: element ";
	// 6000 nested sequences after the pixel data of a slice, 217 kB: its reader nests by recursion and overflows.
	DicomContent slice;
	slice.values = counting(slice);
	ASSERT_TRUE(writeDicom(path("deep.dcm"), slice));
	const size_t sliceEnd = fs::file_size(path("deep.dcm"));
	std::ofstream(path("deep.dcm"), std::ios::binary | std::ios::app) << Quorvane::TestSupport::nestedSequenceBytes(6000);
	const std::string deepReason =
	    fmt::format("{}DigitalSignaturesSequence (fffa,fffa) at byte {} opens level 129", deep, sliceEnd + 128 * 20);
	expectRefusal({"convert", path("deep.dcm"), path("out.mha")}, "Cannot read DICOM '" + path("deep.dcm") + "': " + deepReason,
	              {"deep.dcm"}, "6000 levels");
	// Among the slices of a series, it fails the folder, named.
	const fs::path series = folder / "series";
	fs::create_directories(series);
	for (int k = 0; k < 2; ++k)
	{
		DicomContent s = slice;
		s.position = Eigen::Vector3d(0, 0, k);
		ASSERT_TRUE(writeDicom((series / fmt::format("s{}.dcm", k)).string(), s));
	}
	fs::rename(path("deep.dcm"), series / "deep.dcm");
	expectRefusal({"convert", series.string(), path("out.mha")},
	              "Cannot read DICOM '" + (series / "deep.dcm").string() + "': " + deepReason, {"series"}, "in a folder", true);
	fs::remove_all(series);

	// In every encoding and with lengths given or not, 128 levels are read and 129 refused, naming the element that
	// opens the 129th and where it starts (in a deflated file, in its data set as inflated).
	for (const std::string transfer : {"explicit", "implicit", "big-endian", "deflated"})
		for (const bool undefined : {false, true})
		{
			const std::string name = transfer + (undefined ? "-undefined" : "-defined");
			SCOPED_TRACE(name);
			for (const int depth : {128, 129})
			{
				DicomContent nested = slice;
				nested.transfer = transfer;
				nested.undefinedLengths = undefined;
				nested.edit = [depth](DcmDataset& ds) { Quorvane::TestSupport::nestSequences(ds, DCM_ReferencedImageSequence, depth); };
				ASSERT_TRUE(writeDicom(path(name + ".dcm"), nested));
				if (depth == 128)
				{
					expectReadAloneAndInAFolder(name + ".dcm");
					EXPECT_EQ(pixelsOf<uint16_t>(readFile(path("out.mha"))).size(), 12u);
					fs::remove(path("out.mha"));
					continue;
				}
				// The deflated data set is the explicit one, inflated.
				DicomContent twin = nested;
				if (transfer == "deflated")
					twin.transfer = "explicit";
				ASSERT_TRUE(writeDicom(path("twin.dcm"), twin));
				const std::string bytes = readFile(path("twin.dcm"));
				fs::remove(path("twin.dcm"));
				const size_t at = nthOccurrence(
				    bytes, transfer == "big-endian" ? std::string("\x00\x08\x11\x40", 4) : std::string("\x08\x00\x40\x11", 4), 129);
				ASSERT_NE(at, std::string::npos);
				const std::string where =
				    transfer == "deflated" ? fmt::format("{} of its data set as inflated", at - dataSetOffset(bytes)) : std::to_string(at);
				expectRefusal(
				    {"convert", path(name + ".dcm"), path("out.mha")},
				    fmt::format("{}': {}ReferencedImageSequence (0008,1140) at byte {} opens level 129", path(name + ".dcm"), deep, where),
				    {name + ".dcm"}, name);
				fs::remove(path(name + ".dcm"));
			}
		}
}

TEST_F(QvHostDicomFile, DeflatedDataSetsAreSetAgainstWhatTheyInflateTo)
{
	// The data set of a slice with an element after it that claims 100000 bytes where 3 follow, deflated: the library
	// takes memory for what an element claims in a deflated file before it reads it.
	DicomContent slice;
	slice.values = counting(slice);
	ASSERT_TRUE(writeDicom(path("explicit.dcm"), slice));
	const std::string plain = readFile(path("explicit.dcm"));
	fs::remove(path("explicit.dcm"));
	const std::string dataSet = plain.substr(dataSetOffset(plain)) + std::string("\x09\x00\x10\x10OB\0\0\xa0\x86\x01\x00"
	                                                                             "abc",
	                                                                             15);
	std::string deflated(compressBound(uLong(dataSet.size())) + 64, '\0');
	z_stream z = {};
	ASSERT_EQ(deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY), Z_OK);
	z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(dataSet.data()));
	z.avail_in = uInt(dataSet.size());
	z.next_out = reinterpret_cast<Bytef*>(deflated.data());
	z.avail_out = uInt(deflated.size());
	ASSERT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
	deflated.resize(z.total_out);
	deflateEnd(&z);
	slice.transfer = "deflated";
	ASSERT_TRUE(writeDicom(path("deflated.dcm"), slice));
	const std::string header = readFile(path("deflated.dcm")).substr(0, dataSetOffset(readFile(path("deflated.dcm"))));
	const Result whole = run({"convert", path("deflated.dcm"), path("out.mha")});
	ASSERT_EQ(whole.status, 0) << whole.err;
	fs::remove(path("out.mha"));
	std::ofstream(path("deflated.dcm"), std::ios::binary | std::ios::trunc) << header << deflated;
	expectRefusedAloneAndInAFolder("deflated.dcm",
	                               fmt::format("the file is cut short: its element (0009,1010) at byte {} of its data set as inflated "
	                                           "claims 100000 bytes, 3 remain",
	                                           dataSet.size() - 15));
}

TEST_F(QvHostDicomFile, JpegDataOnWhichTheDecoderWouldHangAreRefusedNamingTheFrame)
{
	auto images = [&](const DicomContent& c)
	{
		auto made = Quorvane::TestSupport::jpegImages(c, path("scratch.dcm"));
		fs::remove(path("scratch.dcm"));
		EXPECT_EQ(made.size(), size_t(c.frames));
		return made;
	};
	const std::vector<uint8_t> image = images(greyRamp(16)).front();
	ASSERT_GT(image.size(), 4u);
	ASSERT_EQ(image[2], 0xff);
	// The decoder searches the markers for the frame header and stays on a TEM marker (FF 01): one byte changed
	// after the start of the image, or a TEM after fill bytes.
	std::vector<uint8_t> afterStart = image, afterFill = image;
	afterStart[3] = 0x01;
	afterFill.insert(afterFill.begin() + 2, 0xff);
	afterFill[4] = 0x01;
	auto holding = [](DicomContent c, const std::vector<std::vector<uint8_t>>& fragments)
	{
		c.transfer = "jpeg";
		c.fragments = fragments;
		c.values.clear();
		return c;
	};
	const struct
	{
		std::string name;
		DicomContent content;
		std::string reason;
	} cases[] = {
	    {"after-start.dcm", holding(greyRamp(16), {afterStart}), stallMessage("frame 1", 2)},
	    {"after-fill.dcm", holding(greyRamp(16), {afterFill}), stallMessage("frame 1", 3)},
	    {"second-frame.dcm", holding(greyRamp(16, 2), {image, afterStart}), stallMessage("frame 2", 2)},
	    // A fragment before any image, which the decoder searches as the start of the first frame.
	    {"first-fragment.dcm", holding(greyRamp(16), {{0xff, 0xff, 0xff, 0x01, 0, 0, 0, 0}, image}), stallMessage("fragment 1", 2)},
	};
	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.name);
		ASSERT_TRUE(writeDicom(path(c.name), c.content));
		expectRefusedAloneAndInAFolder(c.name, c.reason);
		fs::remove(path(c.name));
	}
	// The image as it was reads.
	fs::create_directories(folder / "scans");
	ASSERT_TRUE(writeDicom(path("scans/a.dcm"), holding(greyRamp(16), {image})));
	const Result r = run({"convert", path("scans"), path("out.mha")});
	ASSERT_EQ(r.status, 0) << r.err;
	EXPECT_EQ(r.err, "");
}

TEST_F(QvHostDicomFile, RleSegmentOffsetsOutsideTheSegmentDataAreRefused)
{
	// 4 rows of 3 RGB pixels: three segments of 12 literal bytes (a control byte and 12 values, 13 bytes each) at
	// 64, 77 and 90.
	std::vector<uint8_t> segment = {11};
	for (uint8_t v = 0; v < 12; ++v)
		segment.push_back(v);
	const std::vector<uint8_t> frame = Quorvane::TestSupport::rleFrame({segment, segment, segment});
	auto withOffsets = [&](uint32_t second, uint32_t third)
	{
		std::vector<uint8_t> f = frame;
		for (int b = 0; b < 4; ++b)
		{
			f[8 + size_t(b)] = uint8_t(second >> (8 * b));
			f[12 + size_t(b)] = uint8_t(third >> (8 * b));
		}
		DicomContent c = rgbOf(4, 3);
		c.transfer = "rle";
		c.fragments = {f};
		return c;
	};
	const std::string segment2 = "segment 2 of 3 of frame 1 of its RLE data starts at byte ";
	const struct
	{
		std::string name;
		DicomContent content;
		std::string reason;
	} cases[] = {
	    {"into-header.dcm", withOffsets(12, 90), segment2 + "12, inside the 64-byte header"},
	    // The frame is padded to 104 bytes.
	    {"past-the-end.dcm", withOffsets(77, 105),
	     "segment 3 of 3 of frame 1 of its RLE data starts at byte 105, past the end of the frame's 104 bytes"},
	    {"before-its-predecessor.dcm", withOffsets(90, 77),
	     "segment 3 of 3 of frame 1 of its RLE data starts at byte 77, before segment 2, which starts at byte 90"},
	    {"whole.dcm", withOffsets(77, 90), ""},
	};
	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.name);
		ASSERT_TRUE(writeDicom(path(c.name), c.content));
		if (c.reason.empty())
		{
			expectReadAloneAndInAFolder(c.name);
			EXPECT_EQ(pixelsOf<uint8_t>(readFile(path("out.mha"))).size(), 36u);
			fs::remove(path("out.mha"));
		}
		else
			expectRefusedAloneAndInAFolder(c.name, c.reason);
		fs::remove(path(c.name));
	}
}

TEST_F(QvHostDicomFile, DecimalStringsAreReadWholeOrRefusedNamingTheirText)
{
	const struct
	{
		std::string name;
		DcmTagKey tag;
		std::string text;
		std::string reason;  ///< empty: read, with the warning
		std::string warning; ///< empty: none
		std::string header;  ///< a line the .mha header holds
	} cases[] = {
	    // A comma where the decimal point belongs, as writers in some locales make it, is read as that point.
	    {"slope.dcm", DCM_RescaleSlope, "2,5", "", "its RescaleSlope '2,5' has a comma for a decimal point; it is read as 2.5", ""},
	    {"position.dcm", DCM_ImagePositionPatient, "1,5\\2\\-3,25", "",
	     "its ImagePositionPatient '1,5\\2\\-3,25' has a comma for a decimal point; it is read as 1.5\\2\\-3.25", "Offset = 1.5 2 -3.25\n"},
	    {"dose.dcm", DCM_DoseGridScaling, "1,5", "", "its DoseGridScaling '1,5' has a comma for a decimal point; it is read as 1.5", ""},
	    // Padded, spaced and written with exponents, numbers are numbers.
	    {"spaced.dcm", DCM_ImagePositionPatient, " 1.5 \\+2e0\\-.5E+1", "", "", "Offset = 1.5 2 -5\n"},
	    {"intercept-unit.dcm", DCM_RescaleIntercept, "-1024HU", "its RescaleIntercept '-1024HU' is no decimal number", "", ""},
	    {"thousands.dcm", DCM_RescaleIntercept, "-1,024",
	     "its RescaleIntercept '-1,024' is no decimal number: its comma may mark thousands or a decimal point", "", ""},
	    {"position-text.dcm", DCM_ImagePositionPatient, "1x\\2\\3",
	     "its ImagePositionPatient '1x\\2\\3' does not hold 3 decimal numbers: '1x' is none", "", ""},
	    {"spacing-commas.dcm", DCM_PixelSpacing, "0,5\\0,5.0",
	     "its PixelSpacing '0,5\\0,5.0' does not hold 2 decimal numbers: '0,5.0' is none", "", ""},
	    {"thickness.dcm", DCM_SliceThickness, "2.5mm", "its SliceThickness '2.5mm' is no decimal number", "", ""},
	    {"hexadecimal.dcm", DCM_RescaleSlope, "0x1p3", "its RescaleSlope '0x1p3' is no decimal number", "", ""},
	};
	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.name);
		DicomContent content;
		content.values = counting(content);
		content.attributes = {{c.tag, c.text}};
		ASSERT_TRUE(writeDicom(path(c.name), content));
		if (!c.reason.empty())
		{
			expectRefusedAloneAndInAFolder(c.name, c.reason);
			fs::remove(path(c.name));
			continue;
		}
		expectReadAloneAndInAFolder(c.name, c.warning.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.warning});
		if (!c.header.empty())
		{
			EXPECT_NE(readFile(path("out.mha")).find(c.header), std::string::npos) << readFile(path("out.mha")).substr(0, 400);
		}
		fs::remove(path("out.mha"));
		fs::remove(path(c.name));
	}

	// An integer written as text where the layout's attributes are binary is a whole number, or refused.
	DicomContent bits;
	bits.values = counting(bits);
	bits.edit = [](DcmDataset& ds)
	{
		auto* element = new DcmIntegerString(DcmTag(DCM_BitsStored, EVR_IS));
		element->putString("16abc");
		ds.insert(element, true);
	};
	ASSERT_TRUE(writeDicom(path("bits.dcm"), bits));
	expectRefusedAloneAndInAFolder("bits.dcm", "its BitsStored '16abc' is no integer");
}

TEST_F(QvHostDicomFile, TransferSyntaxesAreNamedAsTheFileNamesThem)
{
	DicomContent slice;
	slice.values = counting(slice);
	const struct
	{
		std::string uid;
		std::string reason;
	} cases[] = {
	    {"1.2.840.10008.1.2.4.110",
	     "the transfer syntax JPEG XL Lossless (1.2.840.10008.1.2.4.110) is not supported: no decoder for it is available"},
	    {"1.2.840.10008.1.2.8.1",
	     "the transfer syntax Deflated Image Frame Compression (1.2.840.10008.1.2.8.1) is not supported: no decoder for it is available"},
	    {"1.2.840.10008.1.2.1.98", "the transfer syntax Encapsulated Uncompressed Explicit VR Little Endian (1.2.840.10008.1.2.1.98) is "
	                               "not supported: no decoder for it "
	                               "is available"},
	    // A made-up UID over data of a syntax that is read.
	    {"1.2.3.4.5", "its transfer syntax '1.2.3.4.5' is not supported: it is no transfer syntax this reader knows"},
	};
	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.uid);
		ASSERT_TRUE(writeDicom(path("slice.dcm"), slice));
		ASSERT_TRUE(Quorvane::TestSupport::setTransferSyntaxUid(path("slice.dcm"), c.uid));
		expectRefusedAloneAndInAFolder("slice.dcm", c.reason);
	}

	// A data set in explicit VR under the implicit transfer syntax is read as written, as its twin labelled as it is.
	ASSERT_TRUE(writeDicom(path("explicit.dcm"), slice));
	ASSERT_TRUE(writeDicom(path("slice.dcm"), slice));
	ASSERT_TRUE(Quorvane::TestSupport::setTransferSyntaxUid(path("slice.dcm"), "1.2.840.10008.1.2"));
	expectReadAloneAndInAFolder(
	    "slice.dcm",
	    {"its data set is written in explicit VR where its transfer syntax Little Endian Implicit says implicit VR; it is read as written"});
	const std::vector<uint16_t> pixels = pixelsOf<uint16_t>(readFile(path("out.mha")));
	EXPECT_EQ(std::vector<uint32_t>(pixels.begin(), pixels.end()), slice.values);
}

TEST_F(QvHostDicomFile, EnhancedMultiFrameFramesWithoutAPlaceAreRefused)
{
	// Three frames placed 1 mm apart by their per-frame functional groups, one of which is then changed.
	auto enhanced = [](std::function<void(DcmSequenceOfItems&, DcmItem & shared)> change)
	{
		DicomContent c;
		c.frames = 3;
		c.values = counting(c);
		c.framePositions = {Eigen::Vector3d(0, 0, 0), Eigen::Vector3d(0, 0, 1), Eigen::Vector3d(0, 0, 2)};
		c.edit = [change](DcmDataset& ds)
		{
			DcmSequenceOfItems* perFrame = nullptr;
			DcmItem* shared = nullptr;
			ds.findAndGetSequence(DCM_PerFrameFunctionalGroupsSequence, perFrame);
			ds.findOrCreateSequenceItem(DCM_SharedFunctionalGroupsSequence, shared, 0);
			change(*perFrame, *shared);
		};
		return c;
	};
	auto withoutPosition = [](DcmSequenceOfItems& perFrame, int frame)
	{ perFrame.getItem(static_cast<unsigned long>(frame - 1))->findAndDeleteElement(DCM_PlanePositionSequence); };
	const struct
	{
		std::string name;
		DicomContent content;
		std::string reason; ///< empty: read as a volume of 3 slices
	} cases[] = {
	    {"two-items.dcm", enhanced([](DcmSequenceOfItems& perFrame, DcmItem&) { delete perFrame.remove(2); }),
	     "its PerFrameFunctionalGroupsSequence holds 2 items for 3 frames"},
	    {"third-unplaced.dcm", enhanced([&](DcmSequenceOfItems& perFrame, DcmItem&) { withoutPosition(perFrame, 3); }),
	     "its frame 3 has no ImagePositionPatient (no PlanePositionSequence in its functional groups), so its place among the other frames "
	     "is "
	     "unknown"},
	    {"two-unplaced.dcm",
	     enhanced(
	         [&](DcmSequenceOfItems& perFrame, DcmItem&)
	         {
		         withoutPosition(perFrame, 1);
		         withoutPosition(perFrame, 3);
	         }),
	     "its frames 1 and 1 more have no ImagePositionPatient (no PlanePositionSequence in their functional groups), so their places "
	     "among "
	     "the other frames are unknown"},
	    // Where the shared groups give a position, a frame without its own lies there.
	    {"shared.dcm",
	     enhanced(
	         [&](DcmSequenceOfItems& perFrame, DcmItem& shared)
	         {
		         withoutPosition(perFrame, 3);
		         DcmItem* plane = nullptr;
		         shared.findOrCreateSequenceItem(DCM_PlanePositionSequence, plane, 0);
		         plane->putAndInsertString(DCM_ImagePositionPatient, "0\\0\\2");
	         }),
	     ""},
	};
	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.name);
		ASSERT_TRUE(writeDicom(path(c.name), c.content));
		if (c.reason.empty())
		{
			expectReadAloneAndInAFolder(c.name);
			EXPECT_NE(readFile(path("out.mha")).find("DimSize = 3 4 3\n"), std::string::npos);
			fs::remove(path("out.mha"));
		}
		else
		{
			expectRefusedAloneAndInAFolder(c.name, c.reason);
		}
		fs::remove(path(c.name));
	}
}

TEST_F(QvHostDicomFile, PixelLayoutsAreReadAsTheirAttributesDescribeThem)
{
	// 12 bits stored under high bit 15: the value is the top 12 bits, the 4 below it are of no use (overlays in old
	// files), as the bits above a value whose high bit is 11 are.
	auto twelveBits = [](bool isSigned, int highBit)
	{
		DicomContent c;
		c.bitsStored = 12;
		c.isSigned = isSigned;
		for (int v = -6; v < 6; ++v)
			c.values.push_back(((uint32_t(v) & 0xfffu) << 4) | 0x5u);
		c.attributes = {{DCM_HighBit, std::to_string(highBit)}};
		return c;
	};
	const std::vector<int16_t> signedValues = {-6, -5, -4, -3, -2, -1, 0, 1, 2, 3, 4, 5};
	std::vector<uint16_t> unsignedValues;
	for (int16_t v : signedValues)
		unsignedValues.push_back(uint16_t(v & 0xfff));
	for (const bool isSigned : {false, true})
	{
		SCOPED_TRACE(isSigned);
		ASSERT_TRUE(writeDicom(path("high.dcm"), twelveBits(isSigned, 15)));
		expectReadAloneAndInAFolder("high.dcm");
		if (isSigned)
			EXPECT_EQ(pixelsOf<int16_t>(readFile(path("out.mha"))), signedValues);
		else
			EXPECT_EQ(pixelsOf<uint16_t>(readFile(path("out.mha"))), unsignedValues);
		fs::remove(path("out.mha"));
	}

	// An RGB image's values are colours: a rescale is not applied to them, said so.
	DicomContent rgb = rgbOf(2, 2);
	rgb.values = counting(rgb, 10);
	rgb.slope = 2;
	rgb.intercept = -5;
	ASSERT_TRUE(writeDicom(path("rgb.dcm"), rgb));
	expectReadAloneAndInAFolder("rgb.dcm", {"its rescale (slope 2, intercept -5) is not applied to its RGB pixels, whose values are colours"});
	const std::vector<uint8_t> stored = pixelsOf<uint8_t>(readFile(path("out.mha")));
	EXPECT_EQ(std::vector<uint32_t>(stored.begin(), stored.end()), rgb.values);

	DicomContent representation;
	representation.values = counting(representation);
	representation.attributes = {{DCM_PixelRepresentation, "2"}};
	const struct
	{
		std::string name;
		DicomContent content;
		std::string reason;
	} cases[] = {
	    {"high-bit-16.dcm", twelveBits(false, 16), "12 bits stored with high bit 16 do not fit 16 allocated bits"},
	    {"high-bit-10.dcm", twelveBits(false, 10), "12 bits stored with high bit 10 do not fit 16 allocated bits"},
	    {"representation.dcm", representation, "its PixelRepresentation 2 is neither 0 (unsigned values) nor 1 (two's complement)"},
	};
	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.name);
		ASSERT_TRUE(writeDicom(path(c.name), c.content));
		expectRefusedAloneAndInAFolder(c.name, c.reason);
	}
}

TEST_F(QvHostDicomFile, LibraryWarningsAreSaidOnceInTheReadersWordsNamingTheFile)
{
	// A slice followed by a private element of odd length, which the library warns of twice in words of its own: it is
	// said once, in the reader's.
	DicomContent slice;
	slice.values = counting(slice);
	ASSERT_TRUE(writeDicom(path("odd.dcm"), slice));
	std::ofstream(path("odd.dcm"), std::ios::binary | std::ios::app) << std::string("\xe1\x7f\x10\x00OW\0\0\x03\0\0\0abc", 15);
	expectReadAloneAndInAFolder("odd.dcm",
	                            {"its element (7fe1,0010) has an odd length, which DICOM does not allow; it is read as its length says"});
	const std::vector<uint16_t> pixels = pixelsOf<uint16_t>(readFile(path("out.mha")));
	EXPECT_EQ(std::vector<uint32_t>(pixels.begin(), pixels.end()), slice.values);
}

TEST_F(QvHostDicomFile, MetaHeadersAreTheirElementsOfGroupTwo)
{
	// A slice whose meta header's group length is changed: one claiming more would have the library read the
	// elements after it (its place, its pixels) as part of the header.
	DicomContent slice;
	slice.values = counting(slice);
	slice.position = Eigen::Vector3d(1, 2, 3);
	ASSERT_TRUE(writeDicom(path("twin.dcm"), slice));
	const std::string bytes = readFile(path("twin.dcm"));
	ASSERT_EQ(run({"convert", path("twin.dcm"), path("twin.mha")}).status, 0);
	const uint32_t taken = uint32_t(dataSetOffset(bytes) - 144);
	for (const uint32_t claimed : {taken + 60, taken - 30, 100000u})
	{
		SCOPED_TRACE(claimed);
		std::string changed = bytes;
		for (int b = 0; b < 4; ++b)
			changed[140 + size_t(b)] = char(claimed >> (8 * b));
		std::ofstream(path("slice.dcm"), std::ios::binary) << changed;
		expectReadAloneAndInAFolder("slice.dcm", {fmt::format("its meta header's group length (0002,0000) claims {} bytes where its "
		                                                      "elements of group 2 take {}; the header is read as those elements",
		                                                      claimed, taken)});
		EXPECT_EQ(readFile(path("out.mha")), readFile(path("twin.mha")));
	}
}

TEST_F(QvHostDicomFile, FilesThatReadWellGiveNoLibraryWarning)
{
	// Each a twin of the same JPEG slice with what the library remarks of: pixel data tagged OW, a meta header
	// without its group length, a JPEG scan whose parameters say more than a sequential scan has.
	DicomContent slice = greyRamp(16);
	slice.transfer = "jpeg";
	ASSERT_TRUE(writeDicom(path("twin.dcm"), slice));
	const std::string twin = readFile(path("twin.dcm"));
	ASSERT_EQ(run({"convert", path("twin.dcm"), path("twin.mha")}).status, 0);
	const std::string ob("\xe0\x7f\x10\x00OB\0\0\xff\xff\xff\xff", 12);
	std::string ow = twin;
	ASSERT_NE(ow.find(ob), std::string::npos);
	ow.replace(ow.find(ob) + 4, 2, "OW");
	std::string noGroupLength = twin;
	ASSERT_EQ(noGroupLength.compare(132, 6, std::string("\x02\x00\x00\x00UL", 6)), 0);
	noGroupLength.erase(132, 12);
	std::string sos = twin;
	const size_t scan = sos.find("\xff\xda");
	ASSERT_NE(scan, std::string::npos);
	const size_t successive = scan + 2 + ((uint8_t(sos[scan + 2]) << 8) | uint8_t(sos[scan + 3])) - 1;
	sos[successive] = 1; // Al 1: successive approximation, which a sequential scan has not
	for (const auto& [name, bytes] :
	     {std::pair<std::string, std::string>{"ow.dcm", ow}, {"no-group-length.dcm", noGroupLength}, {"sos.dcm", sos}})
	{
		SCOPED_TRACE(name);
		std::ofstream(path(name), std::ios::binary) << bytes;
		expectReadAloneAndInAFolder(name);
		EXPECT_EQ(readFile(path("out.mha")), readFile(path("twin.mha")));
		// --verbose shows what the library said.
		const Result verbose = run({"--verbose", "convert", path(name), path("verbose.mha")});
		ASSERT_EQ(verbose.status, 0) << verbose.err;
		EXPECT_NE(verbose.err.find("[INFO] Imaging.Dicom: DICOM '" + path(name) + "': "), std::string::npos) << verbose.err;
		fs::remove(path(name));
	}
}

TEST_F(QvHostDicomFile, MosaicsAreReadAsTheirPictureOfTilesAndSaySo)
{
	DicomContent mosaic;
	mosaic.values = counting(mosaic);
	mosaic.modality = "MR";
	mosaic.attributes.push_back({DCM_ImageType, "ORIGINAL\\PRIMARY\\M\\ND\\MOSAIC"});
	ASSERT_TRUE(writeDicom(path("mosaic.dcm"), mosaic));
	expectReadAloneAndInAFolder("mosaic.dcm", {"it is a mosaic (its ImageType names MOSAIC): the slices it holds as tiles are read as one "
	                                           "picture of them, not as a volume"});
	EXPECT_NE(readFile(path("out.mha")).find("DimSize = 3 4\n"), std::string::npos) << readFile(path("out.mha"));
}

TEST_F(QvHostDicomFile, DataSetsWithoutAMetaHeaderAreRead)
{
	DicomContent slice;
	slice.values = counting(slice);
	slice.bare = true;
	for (const std::string transfer : {"implicit", "explicit", "big-endian"})
	{
		SCOPED_TRACE(transfer);
		slice.transfer = transfer;
		ASSERT_TRUE(writeDicom(path("bare.dcm"), slice));
		ASSERT_NE(readFile(path("bare.dcm")).substr(128, 4), "DICM");
		expectReadAloneAndInAFolder("bare.dcm");
		const std::vector<uint16_t> pixels = pixelsOf<uint16_t>(readFile(path("out.mha")));
		EXPECT_EQ(std::vector<uint32_t>(pixels.begin(), pixels.end()), slice.values);
	}
}

TEST_F(QvHostDicomFile, ADicomdirGivenByItselfNamesTheFoldersOfTheSeriesItLists)
{
	// An index of two series on a disc, as media exports write it: a record for each series, then one for each of
	// its files, by their paths in the folders below.
	DcmFileFormat index;
	index.getMetaInfo()->putAndInsertString(DCM_MediaStorageSOPClassUID, UID_MediaStorageDirectoryStorage);
	index.getMetaInfo()->putAndInsertString(DCM_MediaStorageSOPInstanceUID, "1.2.826.0.1.3680043.2.1143.97.1");
	DcmDataset* ds = index.getDataset();
	ds->putAndInsertString(DCM_FileSetID, "EXPORT");
	auto add = [&](const char* type, const char* uid, const char* file)
	{
		DcmItem* record = nullptr;
		ASSERT_TRUE(ds->findOrCreateSequenceItem(DCM_DirectoryRecordSequence, record, -2).good());
		record->putAndInsertString(DCM_DirectoryRecordType, type);
		if (uid)
			record->putAndInsertString(DCM_SeriesInstanceUID, uid);
		if (file)
			record->putAndInsertString(DCM_ReferencedFileID, file);
	};
	add("PATIENT", nullptr, nullptr);
	add("STUDY", nullptr, nullptr);
	add("SERIES", "1.2.3.1", nullptr);
	add("IMAGE", nullptr, "PT0\\ST0\\SE0\\IM0");
	add("IMAGE", nullptr, "PT0\\ST0\\SE0\\IM1");
	add("SERIES", "1.2.3.2", nullptr);
	add("IMAGE", nullptr, "PT0\\ST0\\SE1\\IM0");
	fs::create_directories(folder / "disc");
	index.getMetaInfo()->putAndInsertString(DCM_TransferSyntaxUID, UID_LittleEndianExplicitTransferSyntax);
	// As written: DCMTK would take the class from the data set, which names none.
	ASSERT_TRUE(index
	                .saveFile((folder / "disc" / "DICOMDIR").c_str(), EXS_LittleEndianExplicit, EET_ExplicitLength, EGL_recalcGL,
	                          EPD_noChange, 0, 0, EWM_dontUpdateMeta)
	                .good());
	const std::string disc = (folder / "disc").string();
	expectRefusal({"convert", disc + "/DICOMDIR", path("out.mha")},
	              "Cannot read DICOM '" + disc +
	                  "/DICOMDIR': it is a DICOMDIR, an index of DICOM files, and holds no image; convert the series it lists from the "
	                  "folders that hold their files: '" +
	                  disc + "/PT0/ST0/SE0' (series 1.2.3.1, 2 files), '" + disc + "/PT0/ST0/SE1' (series 1.2.3.2, 1 file)",
	              {"disc"}, "DICOMDIR");
}
