// FIFOs and folders where the image readers expect a file: each read ends at once with the reason, and
// nothing is written. (Opening a FIFO for reading would wait for a writer that never comes.)
#include "host/files/Filesystem.h"
#include "host/core/Log.h"
#include "host/imaging/SharedImageSet.h"
#include "host/imaging/io/Dicom.h"
#include "host/imaging/io/IoAlgorithmRegistry.h"
#include "host/imaging/io/MetaImage.h"
#include "host/imaging/io/QuorvaneFile.h"

#include "host/imaging/ImageIoTestUtils.h"

#include <gtest/gtest.h>

#include <functional>

#include <sys/stat.h>

using namespace Quorvane;
using namespace Quorvane::TestUtils;

// Four small adapters let one loop run readers with different result types over a table of paths
// and expected reasons. A reader that opened a FIFO in the ordinary blocking way would hang the
// test here instead of failing it.
TEST(NonRegularFiles, ImageReadersRefuseThemWithTheReason)
{
	TempFolder dir;
	for (const char* name : {"pipe.mhd", "pipe.mha", "pipe.qvx", "pipe.dcm", "pixels.raw", "series/slice.dcm"})
	{
		// mkfifo makes no folders, so the parent must exist first. This matters for
		// "series/slice.dcm"; the other names lie directly in the temporary folder.
		Filesystem::createDirectories(Filesystem::Path(dir / name).parentDirectory());
		ASSERT_EQ(::mkfifo((dir / name).c_str(), 0600), 0) << name;
	}
	for (const char* name : {"folder.mha", "folder.qvx", "folder.dcm", "rawfolder"})
		ASSERT_TRUE(Filesystem::createDirectories(dir / name));
	// Complete up to the name of the data file, so that loading gets past the header and the
	// failure comes from opening the pixels.
	const std::string header = "ObjectType = Image\nNDims = 2\nDimSize = 2 2\nElementType = MET_UCHAR\nElementDataFile = ";
	ASSERT_TRUE(Filesystem::File::writeText(dir / "fifo-data.mhd", header + "pixels.raw\n"));
	ASSERT_TRUE(Filesystem::File::writeText(dir / "folder-data.mhd", header + "rawfolder\n"));
	// Compared with a second scan at the end, this shows an entry that a failed read added or
	// removed.
	const auto before = Filesystem::Directory::scan(dir.path());

	using Reader = std::function<bool(const std::string&, std::string*)>;
	// True means that something was loaded: a null pointer, an empty optional and an empty list
	// all become false.
	const Reader metaImage = [](const std::string& path, std::string* error) { return MetaImage::load(path, error) != nullptr; };
	const Reader native = [](const std::string& path, std::string* error) { return QuorvaneFile::loadFile(path, error).has_value(); };
	const Reader dicomFile = [](const std::string& path, std::string* error) { return Dicom::loadFile(path, error) != nullptr; };
	const Reader dicomFolder = [](const std::string& path, std::string* error) { return !Dicom::loadFolder(path, error).empty(); };
	const std::string fifo = "it is a FIFO, not a regular file";
	const struct
	{
		std::string path;
		// Refers to one of the adapters above, which therefore have to outlive the table.
		const Reader& read;
		std::string reason;
	} cases[] = {
	    {dir / "pipe.mhd", metaImage, "cannot open the file: " + fifo},
	    {dir / "pipe.mha", metaImage, "cannot open the file: " + fifo},
	    {dir / "folder.mha", metaImage, "cannot open the file: it is a folder"},
	    {dir / "fifo-data.mhd", metaImage, "cannot open the data file '" + (dir / "pixels.raw") + "': " + fifo},
	    {dir / "folder-data.mhd", metaImage, "cannot open the data file '" + (dir / "rawfolder") + "': it is a folder"},
	    {dir / "pipe.qvx", native, "the file cannot be read: " + fifo},
	    {dir / "folder.qvx", native, "the file cannot be read: it is a folder"},
	    {dir / "pipe.dcm", dicomFile, fifo},
	    {dir / "folder.dcm", dicomFile, "it is a folder"},
	    // A series folder passes over what is no file.
	    {dir / "series", dicomFolder, "the folder holds no DICOM file"},
	};
	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.path);
		Log::ScopedCapture log;
		std::string error;
		EXPECT_FALSE(c.read(c.path, &error));
		// The reason may stand anywhere in the text, so a reader is free to put its own words
		// around it.
		EXPECT_NE(error.find(c.reason), std::string::npos) << error;
		EXPECT_TRUE(log->contains(c.reason, Log::Error));
	}

	// The same through the registry that picks the reader by extension.
	for (const char* name : {"pipe.mhd", "pipe.mha", "pipe.qvx", "pipe.dcm", "fifo-data.mhd"})
	{
		SCOPED_TRACE(name);
		Log::ScopedCapture log;
		// No error string is passed here, so the log is where the reason is looked for. All five
		// names are FIFOs or lead to one, hence the one shared reason.
		EXPECT_FALSE(IoAlgorithmRegistry::instance().load(dir / name));
		EXPECT_TRUE(log->contains(fifo, Log::Error));
	}
	EXPECT_EQ(Filesystem::Directory::scan(dir.path()), before);
}
