/*
 * Opens files written into a temporary folder through open() and openFileList(), and checks which
 * reader is chosen, what comes back and how refusals read. Images are tiny and filled with one
 * known byte, so the first pixel of a loaded set tells which file it came from. Failures are
 * compared by exception type and message together, through thrown(). The later tests turn to text
 * lists that name other files: how entries are resolved, and how cycles and deep nesting are
 * stopped.
 */
#include "host/files/Filesystem.h"
#include "host/core/Log.h"
#include "host/imaging/SharedImageSet.h"
#include "host/imaging/io/MetaImage.h"
#include "ml/data/KeypointSet.h"
#include "ml/io/KeypointsJson.h"
#include "ml/io/Open.h"
#include "ml/support/Exceptions.h"

#include "common/DicomTestFiles.h"
#include "ml/fixtures/PluginTestUtils.h"
#include "ml/fixtures/TempFolder.h"

#include <gtest/gtest.h>

#include <unistd.h>

using namespace Quorvane;
using namespace Quorvane::ML;
using namespace Quorvane::ML::TestSupport;

namespace
{
	/// Writes a 2×2 byte MetaImage whose pixels are all the value.
	std::string writeImage(const std::string& path, uint8_t value)
	{
		// The fill count 4 below is 2·2 pixels of one byte each. A change of size or pixel type
		// has to change the count with it, or the fill misses pixels or runs past the buffer.
		auto image = std::make_shared<SharedImage>(ImageDescriptor(PixelType::UByte, 2, 2));
		std::fill_n(static_cast<uint8_t*>(image->mem()->data()), 4, value);
		// EXPECT, because gtest's ASSERT macros return from a void function only. The path is
		// returned even when saving failed.
		EXPECT_TRUE(MetaImage::save(SharedImageSet(image), path));
		return path;
	}

	// Gives 0 when entry i is no image set, so tests fill their images with non-zero values to
	// tell a loaded image from a missing one. It reads a single byte, so it suits UByte images
	// only.
	uint8_t firstPixel(const OwningDataList& list, int i)
	{
		auto* set = dynamic_cast<SharedImageSet*>(list.get(i));
		return set ? *static_cast<const uint8_t*>(set->mem(0)->data()) : 0;
	}

	/// The message of what the call throws as E, or "no exception".
	template <typename E> std::string thrown(const std::function<void()>& call)
	{
		// An exception that is not an E leaves this helper and fails the test, so each comparison
		// checks the type as well as the text.
		try
		{
			call();
		}
		catch (const E& e)
		{
			return e.what();
		}
		return "no exception";
	}

	/// Runs the block in another working directory.
	class WorkingDirectory
	{
	public:
		// The working directory belongs to the whole process. The old one is saved before the
		// change and restored in the destructor, so it comes back even when an ASSERT leaves the
		// test early.
		explicit WorkingDirectory(const std::string& path)
		    : m_previous(Filesystem::currentDirectory().str())
		{
			EXPECT_EQ(::chdir(path.c_str()), 0);
		}
		~WorkingDirectory() { (void)::chdir(m_previous.c_str()); }

	private:
		std::string m_previous;
	};

	// Only z differs between two slices, so files with z = 0, 2, 4 stack into one volume.
	Quorvane::TestSupport::DicomContent dicomSlice(double z)
	{
		Quorvane::TestSupport::DicomContent c;
		c.values = Quorvane::TestSupport::counting(c);
		c.position = Eigen::Vector3d(0, 0, z);
		return c;
	}

	// gtest builds a new fixture object for each test, so every test gets its own folder member,
	// and initialisedPlugin() has to bear repeated calls in one process.
	class OpenTest : public ::testing::Test
	{
	protected:
		void SetUp() override { initialisedPlugin(); }
		TempFolder folder;
	};
} // namespace

TEST_F(OpenTest, ByExtension)
{
	EXPECT_EQ(firstPixel(open(writeImage(folder.file("a.mha"), 7)), 0), 7);

	// The extension is a known one, so the failure concerns the file itself and is thrown, unlike
	// the unknown extension below, which gives an empty list.
	const std::string missing = folder.file("missing.mha");
	EXPECT_EQ(thrown<FileNotFoundError>([&] { open(missing); }), "Could not open file: " + missing);

	// An unknown extension: one error record and an empty list, even for a file with the DICOM signature.
	Quorvane::TestSupport::writeDicom(folder.file("scan.xyz"), dicomSlice(0));
	{
		Log::ScopedCapture capture;
		EXPECT_TRUE(open(folder.file("scan.xyz")).empty());
		EXPECT_EQ(capture->count("No compatible IO algorithm found for file extension xyz"), 1);
		// The error has to be the last record that open() logs here.
		EXPECT_EQ(capture->entries().back().category, "ML.open");
	}

	// Two readers take ".json": three warnings, then the first one reads.
	ASSERT_TRUE(landmarksToJson(folder.file("k.json"), KeypointSet(KeypointSet::Points{{{Eigen::Vector3d(1, 2, 3)}}})));
	Log::ScopedCapture capture;
	OwningDataList keypoints = open(folder.file("k.json"));
	ASSERT_EQ(keypoints.size(), 1);
	EXPECT_TRUE(dynamic_cast<KeypointSet*>(keypoints.get(0)));
	EXPECT_TRUE(capture->contains("Found following IO algorithms compatible with file extension json:", Log::Warning));
	// The order inside the brackets is the order of choice: the keypoint reader stands first, and
	// the cast above shows that it did the reading.
	EXPECT_TRUE(capture->contains("[ML.KeypointSetIo, ML.BoundingBoxSetIo]", Log::Warning));
	EXPECT_TRUE(capture->contains("Using first one in the list.", Log::Warning));
}

TEST_F(OpenTest, ByIdentifier)
{
	const std::string image = writeImage(folder.file("a.mha"), 3);
	EXPECT_EQ(firstPixel(open("MetaImageIo", image), 0), 3);
	// The file itself is readable; the unknown identifier alone causes the refusal.
	EXPECT_EQ(thrown<IOError>([&] { open("NoSuchIo", image); }), "Could not load '" + image + "': Unsupported file type");
	Filesystem::File::writeText(folder.file("bad.mha"), "not a header");
	Log::ScopedCapture quiet;
	EXPECT_EQ(thrown<IOError>([&] { open("MetaImageIo", folder.file("bad.mha")); }),
	          "Could not load '" + folder.file("bad.mha") + "' as 'MetaImageIo' (Error: 1): Could not load MetaImage '" +
	              folder.file("bad.mha") + "': malformed header line 'not a header'");
}

TEST_F(OpenTest, KindsTheHostLeavesToTheCaller)
{
	namespace T = Quorvane::TestSupport;
	ASSERT_TRUE(T::writeDicom(folder.file("one.Dcm"), dicomSlice(0)));
	// No extension at all: this one is recognised by its content. README is its counterpart, with
	// plain text inside, and is refused as unsupported.
	ASSERT_TRUE(T::writeDicom(folder.file("IM0001"), dicomSlice(0)));
	Filesystem::File::writeText(folder.file("README"), "plain text");
	// These files are empty, so the outcomes below follow from the names alone, whatever their
	// letter case.
	for (const char* name : {"w.IWS", "z.ZIP", "dicomdir", "x.LIST"})
		Filesystem::File::writeText(folder.file(name), "");
	Filesystem::createDirectories(folder.file("series"));
	Filesystem::createDirectories(folder.file("upper"));
	Filesystem::createDirectories(folder.file("plain"));
	Filesystem::File::writeText(folder.file("plain/notes.txt"), "plain text");
	for (int k = 0; k < 3; ++k)
		ASSERT_TRUE(T::writeDicom(folder.file("series/s" + std::to_string(k) + ".dcm"), dicomSlice(2.0 * k)));
	ASSERT_TRUE(T::writeDicom(folder.file("upper/s.DCM"), dicomSlice(0)));

	// Gives -1 unless the list holds exactly one image set, so a series split into three sets
	// would fail as well.
	auto volumeSlices = [](const OwningDataList& list)
	{
		auto* set = dynamic_cast<SharedImageSet*>(list.get(0));
		return list.size() == 1 && set ? set->get(0)->descriptor().slices : -1;
	};
	EXPECT_EQ(volumeSlices(open(folder.file("one.Dcm"))), 1);
	EXPECT_EQ(volumeSlices(open(folder.file("IM0001"))), 1);
	EXPECT_EQ(volumeSlices(open(folder.file("series"))), 3);
	// A folder is read as every road reads it: DICOM files by any letter case of ".dcm", or by their signature.
	EXPECT_EQ(volumeSlices(open(folder.file("upper"))), 1);
	// A file list without entries is no error.
	EXPECT_TRUE(open(folder.file("x.LIST")).empty());

	const struct
	{
		const char* name;
		std::string message;
	} refusals[] = {
	    {"w.IWS", "Cannot open a Workspace"},
	    {"z.ZIP", "Cannot open a Zip file"},
	    {"dicomdir", "Cannot open a DICOMDIR"},
	    {"plain", "Could not load '" + folder.file("plain") + "' as 'DICOM.DicomIOAlgorithmFolder' (Error: 1): Cannot read DICOM '" +
	                  folder.file("plain") + "': the folder holds no DICOM file ('notes.txt' is neither named .dcm nor signed as DICOM)"},
	    {"README", "Could not load '" + folder.file("README") + "': Unsupported file type"},
	};
	for (const auto& r : refusals)
		EXPECT_EQ(thrown<IOError>([&] { open(folder.file(r.name)); }), r.message) << r.name;
}

TEST_F(OpenTest, AFolderThatFailsToReadIsAnError)
{
	Filesystem::createDirectories(folder.file("series"));
	ASSERT_TRUE(Quorvane::TestSupport::writeDicom(folder.file("series/a.dcm"), dicomSlice(0)));
	// A DICOM file cut short may be a slice of the series (a file of no DICOM at all would be passed over).
	const std::string whole = *Filesystem::File::readText(folder.file("series/a.dcm"));
	// Dropping the last 4 bytes cuts into the pixel data while the header stays whole, so the file
	// still counts as DICOM.
	Filesystem::File::writeText(folder.file("series/b.dcm"), whole.substr(0, whole.size() - 4));
	Log::ScopedCapture capture;
	const std::string message = thrown<IOError>([&] { open(folder.file("series")); });
	// rfind(text, 0) == 0 means "starts with". The message continues with a byte position that the
	// test leaves open.
	EXPECT_EQ(message.rfind("Could not load '" + folder.file("series") + "' as 'DICOM.DicomIOAlgorithmFolder' (Error: 1): Cannot read DICOM '" +
	                            folder.file("series/b.dcm") + "': the file is cut short: its pixel data element at byte ",
	                        0),
	          0u)
	    << message;
	EXPECT_TRUE(capture->contains("b.dcm", Log::Error));
}

TEST_F(OpenTest, FileListsResolveEntriesBesideTheList)
{
	Filesystem::createDirectories(folder.file("data"));
	writeImage(folder.file("data/a.mha"), 1);
	writeImage(folder.file("data/b.mha"), 2);
	// Blank lines are skipped; the last line has no line break.
	Filesystem::File::writeText(folder.file("data/pair.list"), "a.mha\n\nb.mha\n\na.mha");
	Filesystem::createDirectories(folder.file("elsewhere"));
	// This folder holds no images, so names looked up in the working directory would not be found.
	// Being a local, the object leaves the folder before the fixture's folder member is destroyed.
	WorkingDirectory elsewhere(folder.file("elsewhere"));
	OwningDataList list = open(folder.file("data/pair.list"));
	// Five lines, two of them blank, give three items: order is kept and a.mha, named twice, is
	// loaded twice.
	ASSERT_EQ(list.size(), 3);
	EXPECT_EQ(firstPixel(list, 0), 1);
	EXPECT_EQ(firstPixel(list, 1), 2);
	EXPECT_EQ(firstPixel(list, 2), 1);

	// A carriage return is part of the name; nothing is loaded when a listed file cannot be read.
	Filesystem::File::writeText(folder.file("data/crlf.list"), "a.mha\r\nb.mha\n");
	// A failing entry is quoted as it is written in the list, while a missing list is named by its
	// full path.
	EXPECT_EQ(thrown<FileNotFoundError>([&] { openFileList(folder.file("data/crlf.list")); }), "Could not open file 'a.mha\r'");
	EXPECT_EQ(thrown<FileNotFoundError>([&] { openFileList(folder.file("data/none.list")); }),
	          "Could not open file: " + folder.file("data/none.list"));
	// Absolute entries stay as they are.
	Filesystem::File::writeText(folder.file("data/absolute.list"), folder.file("data/b.mha"));
	EXPECT_EQ(firstPixel(openFileList(folder.file("data/absolute.list")), 0), 2);
}

TEST_F(OpenTest, FileListsNestWithoutCyclesAndNotTooDeep)
{
	writeImage(folder.file("a.mha"), 1);
	// A list named twice on one road is no cycle.
	Filesystem::File::writeText(folder.file("leaf.list"), "a.mha\n");
	Filesystem::File::writeText(folder.file("twice.list"), "leaf.list\nleaf.list\n");
	// The cycle check may look only at the lists that are currently open, one inside the other.
	// Remembering every list ever seen would refuse the second leaf.list.
	EXPECT_EQ(open(folder.file("twice.list")).size(), 2);

	Filesystem::File::writeText(folder.file("self.list"), "a.mha\nself.list\n");
	Filesystem::File::writeText(folder.file("ping.list"), "pong.list\n");
	Filesystem::File::writeText(folder.file("pong.list"), "./ping.list\n");
	Filesystem::File::writeText(folder.file("outer.list"), "ping.list\n");
	const std::string self = folder.file("self.list"), ping = folder.file("ping.list"), pong = folder.file("pong.list");
	// pong.list spells its entry "./ping.list", so paths must be compared in normalised form to
	// find the cycle. The message quotes the unnormalised path first, then the chain. For
	// outer.list the chain starts at ping.list, since outer.list leads into the cycle but is not
	// part of it.
	const struct
	{
		std::string list;
		std::string message;
	} cycles[] = {
	    {self, "The file list '" + self + "' leads back to itself: " + self + " -> " + self},
	    {ping, "The file list '" + folder.file("./ping.list") + "' leads back to itself: " + ping + " -> " + pong + " -> " + ping},
	    {folder.file("outer.list"),
	     "The file list '" + folder.file("./ping.list") + "' leads back to itself: " + ping + " -> " + pong + " -> " + ping},
	};
	for (const auto& c : cycles)
	{
		EXPECT_EQ(thrown<IOError>([&] { open(c.list); }), c.message);
		EXPECT_EQ(thrown<IOError>([&] { openFileList(c.list); }), c.message);
	}

	// Sixteen lists deep still open; one more is refused, naming the list.
	for (int i = 0; i <= 16; ++i)
		Filesystem::File::writeText(folder.file("deep" + std::to_string(i) + ".list"),
		                            i == 0 ? "a.mha\n" : "deep" + std::to_string(i - 1) + ".list\n");
	// deep0 names the image and each other list names the one before it, so deep15 runs through 16
	// lists (15 down to 0). deep16 makes 17, and the refusal names both deep0, the list that is
	// one too many, and deep16, where the road began.
	EXPECT_EQ(open(folder.file("deep15.list")).size(), 1);
	EXPECT_EQ(thrown<IOError>([&] { open(folder.file("deep16.list")); }), "The file list '" + folder.file("deep0.list") +
	                                                                          "' is nested more than 16 file lists deep, in '" +
	                                                                          folder.file("deep16.list") + "'");
}
