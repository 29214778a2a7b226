// A move that swaps names takes into the staging folder only the file recorded for its target: anything put there
// since (another file, a folder with what it holds, a link) goes back under its name, untouched.
#include "host/files/StagingExchange.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace Quorvane::Staging;

TEST(StagingMoves, ASwapThatMeetsAnotherThanTheRecordedFilePutsItBack)
{
	const struct
	{
		const char* name;
		std::function<void(const fs::path& target)> plant; ///< what is put at the target after it was recorded
	} cases[] = {
	    {"another file", [](const fs::path& t) { std::ofstream(t) << "another"; }},
	    {"a folder with files",
	     [](const fs::path& t)
	     {
		     fs::create_directory(t);
		     std::ofstream(t / "kept.txt") << "kept";
	     }},
	    {"a link", [](const fs::path& t) { fs::create_symlink("elsewhere", t); }},
	};
	const fs::path root = fs::temp_directory_path() / ("staging-moves-" + std::to_string(::getpid()));
	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.name);
		fs::remove_all(root);
		fs::create_directories(root / ".qvhost-Mv0001");
		std::ofstream(root / "t") << "old";
		std::ofstream(root / ".qvhost-Mv0001" / "t") << "new";
		const int folder = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
		const int staging = ::open((root / ".qvhost-Mv0001").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
		ASSERT_GE(folder, 0);
		ASSERT_GE(staging, 0);
		JournalEntry e;
		e.road = Road::Exchange;
		e.staged = e.target = "t";
		e.fresh = stampAt(staging, "t");
		e.old = stampAt(folder, "t");
		// Kept open, so that no new file can take the old one's inode number.
		const int old = ::open((root / "t").c_str(), O_RDONLY | O_CLOEXEC);
		fs::remove(root / "t");
		c.plant(root / "t");
		const FileId planted = stampAt(folder, "t").id;

		EXPECT_EQ(makeMove(folder, staging, e), kMetAnother);
		EXPECT_EQ(stampAt(folder, "t").id, planted);
		EXPECT_EQ(stampAt(staging, "t").id, e.fresh.id);
		if (fs::is_directory(fs::symlink_status(root / "t")))
		{
			EXPECT_TRUE(fs::exists(root / "t" / "kept.txt"));
		}
		EXPECT_EQ(moveError(kMetAnother), "something else was put in its place meanwhile, which is left there");
		::close(old);
		::close(staging);
		::close(folder);
	}
	fs::remove_all(root);
}
