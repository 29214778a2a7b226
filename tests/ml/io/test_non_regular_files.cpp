// FIFOs and folders where the plug-in's file readers expect a file: each read ends at once with the reason
// (opening a FIFO would wait for a writer that never comes), and nothing is written.
#include "host/files/Filesystem.h"
#include "host/core/Log.h"
#include "ml/io/DataListFile.h"
#include "ml/io/KeypointsJson.h"
#include "ml/io/Open.h"
#include "ml/support/Exceptions.h"

#include "ml/fixtures/PluginTestUtils.h"
#include "ml/fixtures/TempFolder.h"

#include <gtest/gtest.h>

#include <functional>

#include <sys/stat.h>

using namespace Quorvane;
using namespace Quorvane::ML;
using namespace Quorvane::ML::TestSupport;

namespace
{
	/// The message of what the call throws, or "" when the call returns.
	std::string thrownBy(const std::function<void()>& call)
	{
		try
		{
			call();
		}
		catch (const std::exception& e)
		{
			return e.what();
		}
		return "";
	}
} // namespace

TEST(NonRegularFiles, PluginReadersRefuseThemWithTheReason)
{
	initialisedPlugin();
	TempFolder folder;
	for (const char* name : {"pipe.txt", "pipe.list", "pipe.json", "pipe.mha"})
		ASSERT_EQ(::mkfifo(folder.file(name).c_str(), 0600), 0) << name;
	for (const char* name : {"folder.txt", "folder.json"})
		ASSERT_TRUE(Filesystem::createDirectories(folder.file(name)));
	ASSERT_TRUE(Filesystem::File::writeText(folder.file("entries.list"), "pipe.mha\n"));
	const auto before = Filesystem::Directory::scan(folder.path());

	const std::string fifo = "it is a FIFO, not a regular file";
	const struct
	{
		const char* what;
		std::function<void()> read;
		std::string thrown; ///< the exception's message; empty when the read fails without one
		std::string logged; ///< an error record that holds this; empty for none
	} cases[] = {
	    {"data list", [&] { EXPECT_TRUE(readDataList(folder.file("pipe.txt"), {"image"}).empty()); }, "",
	     "Couldn't open datalist: " + folder.file("pipe.txt") + ": " + fifo},
	    {"data list folder", [&] { EXPECT_TRUE(readDataList(folder.file("folder.txt"), {"image"}).empty()); }, "",
	     "Couldn't open datalist: " + folder.file("folder.txt") + ": it is a folder"},
	    {"file list", [&] { openFileList(folder.file("pipe.list")); }, "Could not open file: " + folder.file("pipe.list") + ": " + fifo, ""},
	    {"file list entry", [&] { openFileList(folder.file("entries.list")); }, "Could not open file 'pipe.mha': " + fifo, ""},
	    {"image", [&] { open(folder.file("pipe.mha")); },
	     "Could not load '" + folder.file("pipe.mha") + "' as 'MetaImageIo' (Error: 1): Could not load MetaImage '" + folder.file("pipe.mha") +
	         "': cannot open the file: " + fifo,
	     fifo},
	    {"keypoints", [&] { EXPECT_FALSE(landmarksFromJson(folder.file("pipe.json"))); }, "",
	     "Could not open file: " + folder.file("pipe.json") + ": " + fifo},
	    {"boxes in a folder", [&] { EXPECT_FALSE(boundingBoxesFromJson(folder.file("folder.json"))); }, "",
	     "Could not open file: " + folder.file("folder.json") + ": it is a folder"},
	};
	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.what);
		Log::ScopedCapture log;
		EXPECT_EQ(thrownBy(c.read), c.thrown);
		if (!c.logged.empty())
		{
			EXPECT_TRUE(log->contains(c.logged, Log::Error));
		}
	}
	EXPECT_EQ(Filesystem::Directory::scan(folder.path()), before);
}
