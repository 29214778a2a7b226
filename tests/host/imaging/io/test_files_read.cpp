// What the image readers know of the files they read: a file written to, cut short, replaced or removed since it was
// recorded is named with how it changed; one read but not changed is as it was.
#include "host/files/Filesystem.h"
#include "host/imaging/io/FilesRead.h"

#include "host/imaging/ImageIoTestUtils.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace Quorvane;
using namespace Quorvane::TestUtils;

TEST(FilesRead, NamesHowAFileChangedSinceItWasRecorded)
{
	TempFolder dir;
	const std::string file = dir / "v.raw", other = dir / "other.raw";
	const std::string bytes(1000, 'a');
	const struct
	{
		std::string what;
		std::function<void()> change;
		std::optional<std::string> changed;
	} cases[] = {
	    {"read", [&] { ASSERT_EQ(Filesystem::File::readText(file), bytes); }, std::nullopt},
	    {"cut", [&] { ASSERT_EQ(::truncate(file.c_str(), 400), 0); },
	     "the data file 'v.raw' changed while it was read: it held 1000 bytes as the reading began, and holds 400 now"},
	    {"written over",
	     [&]
	     {
		     const int fd = ::open(file.c_str(), O_WRONLY);
		     ASSERT_EQ(::pwrite(fd, "b", 1, 500), 1);
		     ::close(fd);
	     },
	     "the data file 'v.raw' changed while it was read: it was written to meanwhile"},
	    {"replaced",
	     [&]
	     {
		     ASSERT_TRUE(Filesystem::File::writeText(other, bytes));
		     ASSERT_EQ(std::rename(other.c_str(), file.c_str()), 0);
	     },
	     "the data file 'v.raw' changed while it was read: another file took its name"},
	    {"removed", [&] { ASSERT_EQ(::unlink(file.c_str()), 0); }, "the data file 'v.raw' changed while it was read: it was removed"},
	};
	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.what);
		ASSERT_TRUE(Filesystem::File::writeText(file, bytes));
		// Its times set back, so that a write within the clock's tick of the recording shows in them.
		const struct timespec old[2] = {{1000000000, 0}, {1000000000, 0}};
		ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), old, 0), 0);
		ImageIo::FilesRead files;
		files.add(file, "the data file 'v.raw'");
		c.change();
		// Recorded once: a second add keeps the first state.
		files.add(file, "the file");
		EXPECT_EQ(files.changed(), c.changed);
		if (c.changed)
			EXPECT_THROW(files.check(), ImageIo::FileChanged);
		else
			EXPECT_NO_THROW(files.check());
	}
}

// pread through the file to the end it has as it is read, never past it.
TEST(FilesRead, ReadsAtAnOffsetUpToTheEnd)
{
	TempFolder dir;
	const std::string file = dir / "v.raw";
	ASSERT_TRUE(Filesystem::File::writeText(file, "0123456789"));
	const int fd = ::open(file.c_str(), O_RDONLY);
	ASSERT_GE(fd, 0);
	char out[16] = {};
	EXPECT_EQ(ImageIo::readAt(fd, 3, out, 4), 4u);
	EXPECT_EQ(std::string(out, 4), "3456");
	EXPECT_EQ(ImageIo::readAt(fd, 6, out, 16), 4u);
	EXPECT_EQ(std::string(out, 4), "6789");
	EXPECT_EQ(ImageIo::readAt(fd, 20, out, 16), 0u);
	EXPECT_EQ(ImageIo::FileState::of(fd), ImageIo::FileState::of(file));
	::close(fd);
	EXPECT_FALSE(ImageIo::FileState::of(dir / "missing").exists());
}
