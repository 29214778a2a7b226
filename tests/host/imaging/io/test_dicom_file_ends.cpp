// Where a DICOM file ends: a file cut inside its data set is refused naming where, in the reader's words; bytes after a
// data set read whole that begin no element of it are passed over with one warning; a data set whose structure the
// library refuses is named in the reader's words too.
#include "host/core/Log.h"
#include "host/imaging/SharedImageSet.h"
#include "host/imaging/io/Dicom.h"

#include "common/DicomTestFiles.h"
#include "host/imaging/ImageIoTestUtils.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>

using namespace Quorvane;
using namespace Quorvane::TestSupport;
using namespace Quorvane::TestUtils;

namespace
{
	std::string fileBytes(const std::string& path)
	{
		std::ifstream in(path, std::ios::binary);
		return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
	}

	void writeFileBytes(const std::string& path, const std::string& bytes)
	{
		std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
	}

	/// A slice with a sequence among its attributes, as scanners write them.
	DicomContent sliceWithASequence()
	{
		DicomContent c;
		c.values = counting(c);
		c.position = Eigen::Vector3d(1, 2, 3);
		c.orientation = std::array<double, 6>{1, 0, 0, 0, 1, 0};
		c.pixelSpacing = std::array<double, 2>{0.5, 0.5};
		c.attributes = {{DCM_PatientName, "Test^Patient"}, {DCM_StudyDescription, "a study"}};
		c.edit = [](DcmDataset& ds)
		{
			DcmItem* item = nullptr;
			ds.findOrCreateSequenceItem(DCM_ReferencedImageSequence, item, -2);
			item->putAndInsertString(DCM_ReferencedSOPClassUID, UID_CTImageStorage);
			item->putAndInsertString(DCM_ReferencedSOPInstanceUID, "1.2.3.4.5.6.7");
		};
		return c;
	}

	uint32_t u32At(const std::string& b, size_t at)
	{
		return uint32_t(uint8_t(b[at])) | uint32_t(uint8_t(b[at + 1])) << 8 | uint32_t(uint8_t(b[at + 2])) << 16 |
		       uint32_t(uint8_t(b[at + 3])) << 24;
	}

	/// Where each element of the data set of an explicit VR little endian file of defined lengths starts, at its top
	/// level, and where the data set ends.
	std::vector<size_t> topLevelElements(const std::string& b)
	{
		std::vector<size_t> starts;
		size_t at = 144 + u32At(b, 140);
		while (at < b.size())
		{
			starts.push_back(at);
			const std::string vr = b.substr(at + 4, 2);
			const bool longLength = vr == "OB" || vr == "OW" || vr == "SQ" || vr == "UN" || vr == "UT";
			at += longLength ? 12 + u32At(b, at + 8) : 8 + (uint32_t(uint8_t(b[at + 6])) | uint32_t(uint8_t(b[at + 7])) << 8);
		}
		starts.push_back(at);
		return starts;
	}

	/// What DCMTK says in its own words of data sets it cannot read.
	bool hasLibraryText(const std::string& message)
	{
		for (const char* text : {"I/O suspension", "premature end", "stream", "Delimitation Item", "Length of element", "Invalid",
		                         "DcmItem", "DcmSequenceOfItems", "Parse error"})
			if (message.find(text) != std::string::npos)
				return true;
		return false;
	}

	class DicomFileEnds : public ::testing::Test
	{
	protected:
		std::string path(const std::string& name) const { return folder / name; }
		/// The warnings the reader gave, in order.
		std::vector<std::string> warnings()
		{
			std::vector<std::string> w;
			for (const Log::Entry& e : log->entries())
				if (e.level >= Log::Warning)
					w.push_back(e.message);
			return w;
		}

		TempFolder folder;
		Log::ScopedCapture log;
	};
} // namespace

TEST_F(DicomFileEnds, AFileCutInsideItsDataSetIsRefusedNamingWhere)
{
	ASSERT_TRUE(writeDicom(path("whole.dcm"), sliceWithASequence()));
	const std::string whole = fileBytes(path("whole.dcm"));
	const std::vector<size_t> starts = topLevelElements(whole);
	ASSERT_EQ(starts.back(), whole.size());
	const std::string prefix = "Cannot read DICOM '" + path("cut.dcm") + "': ";
	int cuts = 0;
	for (size_t at = starts.front(); at < whole.size(); ++at)
	{
		SCOPED_TRACE(at);
		writeFileBytes(path("cut.dcm"), whole.substr(0, at));
		log->clear();
		std::string error;
		EXPECT_FALSE(Dicom::loadFile(path("cut.dcm"), &error));
		ASSERT_EQ(error.rfind(prefix, 0), 0u) << error;
		EXPECT_FALSE(hasLibraryText(error)) << error;
		for (const std::string& w : warnings())
			EXPECT_FALSE(hasLibraryText(w)) << w;
		// Between two elements, or a byte after one (which begins none it could name), the file is a whole data set
		// without the elements after it, refused for what it lacks.
		const auto next = std::upper_bound(starts.begin(), starts.end(), at);
		const size_t element = *(next - 1);
		if (at - element <= 1)
			continue;
		// Else the element it lies in is named.
		EXPECT_EQ(error.find(prefix + "the file is cut short"), 0u) << error;
		const std::string tag = fmt::format("({:02x}{:02x},{:02x}{:02x})", uint8_t(whole[element + 1]), uint8_t(whole[element]),
		                                    uint8_t(whole[element + 3]), uint8_t(whole[element + 2]));
		if (at - element >= 4) // else its tag is not whole
		{
			EXPECT_TRUE(error.find(tag) != std::string::npos || error.find("its pixel data element") != std::string::npos) << error << tag;
		}
		// A cut in an element's header or value names where that starts.
		EXPECT_NE(error.find(fmt::format(" at byte {}", element)), std::string::npos) << error;
		++cuts;
	}
	EXPECT_GT(cuts, 350);
}

TEST_F(DicomFileEnds, CutsAreNamedInEveryEncoding)
{
	// Sequences and items of undefined length, and an implicit VR data set: every refusal is in the reader's words,
	// and all but those between elements name the cut.
	DicomContent undefined = sliceWithASequence();
	undefined.undefinedLengths = true;
	DicomContent implicit = sliceWithASequence();
	implicit.transfer = "implicit";
	for (const auto& [name, content] : {std::pair<std::string, DicomContent>{"undefined", undefined}, {"implicit", implicit}})
	{
		SCOPED_TRACE(name);
		ASSERT_TRUE(writeDicom(path("whole.dcm"), content));
		const std::string whole = fileBytes(path("whole.dcm"));
		const std::string prefix = "Cannot read DICOM '" + path("cut.dcm") + "': ";
		int cuts = 0, others = 0;
		for (size_t at = 144 + u32At(whole, 140); at < whole.size(); ++at)
		{
			SCOPED_TRACE(at);
			writeFileBytes(path("cut.dcm"), whole.substr(0, at));
			std::string error;
			EXPECT_FALSE(Dicom::loadFile(path("cut.dcm"), &error));
			ASSERT_EQ(error.rfind(prefix, 0), 0u) << error;
			EXPECT_FALSE(hasLibraryText(error)) << error;
			if (error.find(prefix + "the file is cut short") == 0)
				++cuts;
			else
				++others;
		}
		EXPECT_GT(cuts, 4 * others);
	}
}

TEST_F(DicomFileEnds, BytesAfterAWholeDataSetArePassedOverWithOneWarning)
{
	ASSERT_TRUE(writeDicom(path("whole.dcm"), sliceWithASequence()));
	const std::string whole = fileBytes(path("whole.dcm"));
	std::string error;
	const std::unique_ptr<SharedImageSet> expected = Dicom::loadFile(path("whole.dcm"), &error);
	ASSERT_TRUE(expected) << error;
	EXPECT_EQ(warnings(), std::vector<std::string>{});
	// A byte; a few, fewer than a tag; bytes whose tag lies below the pixel data's, and an element of such a tag; the
	// padding archives write, zeros (read as elements of group 0000) and 0xFF bytes (read as nested sequences of
	// group FFFF), whatever their count.
	for (const std::string& tail :
	     {std::string(1, '\0'), std::string("\n"), std::string("abc"), std::string("stray bytes!"), std::string("\x08\x00\x20\x00", 4),
	      std::string("\x10\x00\x10\x00PN\x04\x00"
	                  "A^B",
	                  11),
	      std::string(2, '\0'), std::string(7, '\0'), std::string(128, '\0'), std::string(2, '\xff'), std::string(7, '\xff'),
	      std::string(128, '\xff'), std::string(4000, '\xff')})
	{
		SCOPED_TRACE(tail.size() > 16 ? fmt::format("{} bytes of {:02x}", tail.size(), uint8_t(tail[0])) : tail);
		writeFileBytes(path("tail.dcm"), whole + tail);
		log->clear();
		const std::unique_ptr<SharedImageSet> read = Dicom::loadFile(path("tail.dcm"), &error);
		ASSERT_TRUE(read) << error;
		expectSameFrames(*read, *expected);
		EXPECT_EQ(warnings(),
		          std::vector<std::string>{fmt::format("DICOM '{}': its data set ends at byte {}, and the {} byte{} after it "
		                                               "begin no element of it; they are passed over",
		                                               path("tail.dcm"), whole.size(), tail.size(), tail.size() == 1 ? "" : "s")});
	}
}

TEST_F(DicomFileEnds, DataSetsTheLibraryRefusesAreNamedInTheReadersWords)
{
	ASSERT_TRUE(writeDicom(path("whole.dcm"), sliceWithASequence()));
	const std::string whole = fileBytes(path("whole.dcm"));
	DicomContent undefined = sliceWithASequence();
	undefined.undefinedLengths = true;
	ASSERT_TRUE(writeDicom(path("undefined.dcm"), undefined));
	const std::string open = fileBytes(path("undefined.dcm"));
	const std::string sequenceTag("\x08\x00\x40\x11SQ", 6);
	const size_t sequence = whole.find(sequenceTag), item = sequence + 12, openSequence = open.find(sequenceTag);
	ASSERT_NE(sequence, std::string::npos);
	ASSERT_NE(openSequence, std::string::npos);
	auto put32 = [](std::string& b, size_t at, uint32_t v)
	{
		for (int i = 0; i < 4; ++i)
			b[at + size_t(i)] = char(v >> (8 * i));
	};

	// The item claims 32 bytes (the sequence 40), where its first element takes 34.
	std::string overrun = whole;
	put32(overrun, sequence + 8, 40);
	put32(overrun, item + 4, 32);
	// An item where the data set holds elements.
	std::string topLevelItem = whole;
	const size_t instance = whole.find(std::string("\x20\x00\x13\x00IS\x02\x00", 8));
	ASSERT_NE(instance, std::string::npos);
	topLevelItem.replace(instance, 10,
	                     std::string("\xfe\xff\x00\xe0\x02\x00\x00\x00"
	                                 "12",
	                                 10));
	// An element where a sequence of undefined length holds its items.
	std::string notAnItem = open;
	notAnItem.replace(openSequence + 12, 8, std::string("\x08\x00\x50\x11UI\x00\x00", 8));
	// A sequence of undefined length the file ends in, after the delimiter of its item.
	const size_t itemEnd = open.find(std::string("\xfe\xff\x0d\xe0\0\0\0\0", 8), openSequence);
	ASSERT_NE(itemEnd, std::string::npos);
	const std::string unclosed = open.substr(0, itemEnd + 8);

	const struct
	{
		std::string name;
		std::string bytes;
		std::string reason;
	} cases[] = {
	    {"overrun.dcm", overrun,
	     fmt::format("its element ReferencedSOPClassUID (0008,1150) at byte {} claims 26 bytes where 24 remain of the item that holds "
	                 "it (in its element ReferencedImageSequence (0008,1140) at byte {})",
	                 item + 8, sequence)},
	    {"top-level-item.dcm", topLevelItem,
	     fmt::format("its item (fffe,e000) at byte {} lies outside any sequence, where no item or delimiter may", instance)},
	    {"not-an-item.dcm", notAnItem,
	     fmt::format("its element ReferencedSOPClassUID (0008,1150) at byte {} lies between the items of its element "
	                 "ReferencedImageSequence (0008,1140) at byte {}, where only items and their delimiter may",
	                 openSequence + 12, openSequence)},
	    {"unclosed.dcm", unclosed,
	     fmt::format("the file is cut short inside its element ReferencedImageSequence (0008,1140) at byte {}, before the delimiter "
	                 "that closes it",
	                 openSequence)},
	};
	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.name);
		writeFileBytes(path(c.name), c.bytes);
		log->clear();
		std::string error;
		EXPECT_FALSE(Dicom::loadFile(path(c.name), &error));
		EXPECT_EQ(error, "Cannot read DICOM '" + path(c.name) + "': " + c.reason);
		// DCMTK's own lines are for --verbose alone.
		for (const Log::Entry& e : log->entries())
			EXPECT_FALSE(e.level >= Log::Warning && hasLibraryText(e.message)) << e.message;
	}
}

TEST_F(DicomFileEnds, LibraryWarningsOfElementsAreSaidOnceAKindInTheReadersWords)
{
	ASSERT_TRUE(writeDicom(path("whole.dcm"), sliceWithASequence()));
	const std::string whole = fileBytes(path("whole.dcm"));
	const std::vector<size_t> starts = topLevelElements(whole);
	auto elementAt = [&](const std::string& bytes, uint32_t tag)
	{
		for (size_t i = 0; i + 1 < starts.size(); ++i)
			if ((uint32_t(uint8_t(bytes[starts[i]])) | uint32_t(uint8_t(bytes[starts[i] + 1])) << 8) == tag >> 16 &&
			    (uint32_t(uint8_t(bytes[starts[i] + 2])) | uint32_t(uint8_t(bytes[starts[i] + 3])) << 8) == (tag & 0xffffu))
				return std::make_pair(starts[i], starts[i + 1] - starts[i]);
		return std::make_pair(std::string::npos, size_t(0));
	};
	const auto [samples, samplesLength] = elementAt(whole, 0x00280002u);
	const auto [rows, rowsLength] = elementAt(whole, 0x00280010u);
	const auto [studyDescription, studyLength] = elementAt(whole, 0x00081030u);
	ASSERT_NE(samples, std::string::npos);
	ASSERT_NE(rows, std::string::npos);
	ASSERT_NE(studyDescription, std::string::npos);
	// SamplesPerPixel written 13 times more, as a damaged writer repeats it.
	std::string repeated = whole;
	for (int i = 0; i < 13; ++i)
		repeated.insert(samples, whole.substr(samples, samplesLength));
	// Two elements repeated, each once more.
	std::string twoRepeated = whole;
	twoRepeated.insert(rows, whole.substr(rows, rowsLength));
	twoRepeated.insert(samples, whole.substr(samples, samplesLength));
	// The study's description moved after the rows, and an element of group FFFF among the attributes.
	std::string unordered = whole;
	const std::string moved = unordered.substr(studyDescription, studyLength);
	unordered.insert(rows + rowsLength, moved);
	unordered.erase(studyDescription, studyLength);
	std::string invalid = whole;
	invalid.insert(rows, std::string("\xff\xff\x10\x00LO\x02\x00"
	                                 "ab",
	                                 10));
	const std::string prefix = "DICOM '" + path("warned.dcm") + "': ";
	const struct
	{
		std::string name;
		std::string bytes;
		std::vector<std::string> warnings;
	} cases[] = {
	    {"repeated", repeated, {"its element SamplesPerPixel (0028,0002) is written 14 times in one data set or item; the first is read"}},
	    {"two repeated",
	     twoRepeated,
	     {"its elements SamplesPerPixel (0028,0002) and Rows (0028,0010) are each written more than once in one data set or item; "
	      "the first of each is read"}},
	    {"unordered",
	     unordered,
	     {"its elements do not ascend by their tags, as DICOM has them, from its element StudyDescription (0008,1030) on; they are "
	      "read in the order of their tags"}},
	    {"invalid",
	     invalid,
	     {"its element PrivateCreator (ffff,0010) is of group FFFF, which DICOM does not allow; it is passed over",
	      "its elements do not ascend by their tags, as DICOM has them, from its element Rows (0028,0010) on; they are read in the "
	      "order of their tags"}},
	};
	std::string error;
	const std::unique_ptr<SharedImageSet> expected = Dicom::loadFile(path("whole.dcm"), &error);
	ASSERT_TRUE(expected) << error;
	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.name);
		writeFileBytes(path("warned.dcm"), c.bytes);
		log->clear();
		const std::unique_ptr<SharedImageSet> read = Dicom::loadFile(path("warned.dcm"), &error);
		ASSERT_TRUE(read) << error;
		expectSameFrames(*read, *expected);
		std::vector<std::string> told;
		for (const std::string& w : c.warnings)
			told.push_back(prefix + w);
		EXPECT_EQ(warnings(), told);
		// DCMTK's own lines are for --verbose.
		bool library = false;
		for (const Log::Entry& e : log->entries())
			library = library || (e.level == Log::Info && e.message.find("DcmItem: ") != std::string::npos);
		EXPECT_TRUE(library);
	}
}
