// What the image readers know of the files they read: a file written to, cut short, replaced or removed since it was
// recorded is named with how it changed; one read but not changed is as it was. A mapping of a file cut short since
// ends the read of a page the file lost, never the process.
#include "host/files/Filesystem.h"
#include "host/imaging/io/FilesRead.h"

#include "host/imaging/ImageIoTestUtils.h"
#include "sanitizers/SanitizerExitCode.h"

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <functional>
#include <thread>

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

// Reading a page that the file of a mapping lost since (cut short) ends that read, on its thread alone: the process
// lives on, and another thread reading another mapping meanwhile reads all of it.
TEST(FilesRead, AMappingOfAFileCutShortEndsTheReadOfALostPageNotTheProcess)
{
	TempFolder dir;
	const size_t page = size_t(::sysconf(_SC_PAGESIZE));
	const std::string cut = dir / "cut.raw", whole = dir / "whole.raw";
	ASSERT_TRUE(Filesystem::File::writeText(cut, std::string(4 * page, 'c')));
	ASSERT_TRUE(Filesystem::File::writeText(whole, std::string(4 * page, 'w')));
	const ImageIo::MappedFile lost(cut, 0, UINT64_MAX), kept(whole, page, UINT64_MAX);
	ASSERT_TRUE(lost.mapped());
	ASSERT_TRUE(kept.mapped());
	EXPECT_EQ(kept.size(), 3 * page);
	// The bytes of every page of a mapping, added up.
	auto sum = [page](const ImageIo::MappedFile& m, volatile uint64_t& total)
	{
		for (size_t at = 0; at < m.size(); at += page)
			total = total + m.data()[at];
	};
	volatile uint64_t before = 0;
	EXPECT_TRUE(lost.read([&] { sum(lost, before); }));
	EXPECT_EQ(before, 4u * 'c');
	EXPECT_EQ(lost.changed(), std::nullopt);

	ASSERT_EQ(::truncate(cut.c_str(), off_t(page)), 0);
	std::atomic<bool> inside{false}, done{false};
	volatile uint64_t other = 0;
	bool otherRead = false;
	std::thread reader(
	    [&]
	    {
		    otherRead = kept.read(
		        [&]
		        {
			        inside = true;
			        while (!done)
				        std::this_thread::yield();
			        sum(kept, other);
		        });
	    });
	while (!inside)
		std::this_thread::yield();
	volatile uint64_t after = 0;
	const bool lostRead = lost.read([&] { sum(lost, after); });
	done = true;
	reader.join();
	EXPECT_FALSE(lostRead);
	EXPECT_EQ(after, uint64_t('c')) << "the page the file kept was read before the lost one";
	EXPECT_TRUE(otherRead);
	EXPECT_EQ(other, 3u * 'w');
	EXPECT_EQ(lost.changed(), "the file changed while it was read: it held " + std::to_string(4 * page) +
	                              " bytes as the reading began, and holds " + std::to_string(page) + " now");
	EXPECT_EQ(kept.changed(), std::nullopt);
}

// A SIGBUS that no read of a mapping takes ends the process as it did before the handler was taken (where a
// sanitizer reports it, with the sanitizers' exit code).
TEST(FilesReadDeathTest, AFaultOutsideTheReadOfAMappingStillEndsTheProcess)
{
	GTEST_FLAG_SET(death_test_style, "threadsafe");
	TempFolder dir;
	const size_t page = size_t(::sysconf(_SC_PAGESIZE));
	const std::string file = dir / "cut.raw";
	ASSERT_TRUE(Filesystem::File::writeText(file, std::string(4 * page, 'c')));
	const auto endedByTheFault = [](int status)
	{ return (WIFSIGNALED(status) && WTERMSIG(status) == SIGBUS) || (WIFEXITED(status) && WEXITSTATUS(status) == QV_SANITIZER_EXIT_CODE); };
	EXPECT_EXIT(
	    {
		    const ImageIo::MappedFile m(file, 0, UINT64_MAX);
		    // The handler is taken by the first read.
		    if (!m.read([] {}) || ::truncate(file.c_str(), off_t(page)) != 0)
			    std::exit(3);
		    const volatile uint8_t lostByte = m.data()[2 * page];
		    std::exit(lostByte == 0 ? 4 : 5);
	    },
	    endedByTheFault, "");
}
