// A move that swaps names takes into the staging folder only the file recorded for its target: anything put there
// since (another file, a folder with what it holds, a link) goes back under its name, untouched.
#include "host/files/StagingExchange.h"
#include "QvPaths.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace Quorvane::Staging;

namespace
{
	/// A folder and its staging folder ".qvhost-Mv0001", held open as a run holds them.
	struct Held
	{
		explicit Held(const fs::path& root)
		    : folder(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)),
		      staging(::open((root / ".qvhost-Mv0001").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC))
		{
		}
		~Held()
		{
			::close(staging);
			::close(folder);
		}
		int folder, staging;
	};
} // namespace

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
		const Held held(root);
		const int folder = held.folder, staging = held.staging;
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
	}
	fs::remove_all(root);
}

TEST(StagingMoves, AnEmptyFolderMadeAgainByAnUndoIsSetThroughItselfAlone)
{
	// The undo of a move that replaced an empty folder makes the folder again and gives it back its mode. Between the
	// making and the setting, someone who may write the folder puts a link to a private folder of the runner's at its
	// name: the mode goes to no folder but the one made. The undo runs in a child of this program that preloads the
	// library which runs a command as the folder is made (tests/preload).
	if (const char* child = std::getenv("QV_UNDO_IN"))
	{
		const fs::path root = child;
		const Held held(root);
		const int folder = held.folder, staging = held.staging;
		ASSERT_GE(folder, 0);
		ASSERT_GE(staging, 0);
		JournalEntry e;
		e.road = Road::Rename;
		e.staged = e.target = "t";
		e.fresh = stampAt(folder, "t"); // the file that landed
		e.oldMode = 040777;
		e.oldUid = ::geteuid();
		e.oldGid = ::getegid();
		EXPECT_EQ(undoMove(folder, staging, e), 0);
		EXPECT_EQ(stampAt(staging, "t").id, e.fresh.id);
		return;
	}
	const fs::path root = fs::temp_directory_path() / ("staging-undo-" + std::to_string(::getpid()));
	const auto quote = [](const std::string& text)
	{
		std::string quoted = "'";
		for (const char c : text)
			quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
		return quoted + "'";
	};
	const struct
	{
		const char* name;
		std::string meanwhile; ///< what is done at the name once the folder is made again
		mode_t made;           ///< the mode of what is at the name after the undo (0: a link)
	} cases[] = {
	    {"no one meddles", "true", 0777},
	    {"a link put in its place", "rmdir " + quote((root / "t").string()) + " && ln -s private " + quote((root / "t").string()), 0},
	};
	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.name);
		fs::remove_all(root);
		fs::create_directories(root / ".qvhost-Mv0001");
		fs::create_directory(root / "private");
		ASSERT_EQ(::chmod((root / "private").c_str(), 0700), 0);
		std::ofstream(root / "t") << "landed";
		const std::string command = "QV_UNDO_IN=" + quote(root.string()) + " LD_PRELOAD=" + quote(QV_FAILING_RENAME_LIBRARY) +
		                            " ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0" +
		                            " QV_COMMAND_AFTER_OTHER_MKDIR=" + quote("1:" + c.meanwhile) + " " +
		                            quote(fs::read_symlink("/proc/self/exe").string()) +
		                            " --gtest_filter=StagingMoves.AnEmptyFolderMadeAgainByAnUndoIsSetThroughItselfAlone >/dev/null";
		ASSERT_EQ(std::system(command.c_str()), 0) << command;
		struct stat info;
		ASSERT_EQ(::lstat((root / "t").c_str(), &info), 0);
		if (c.made == 0)
		{
			EXPECT_TRUE(S_ISLNK(info.st_mode));
		}
		else
		{
			EXPECT_TRUE(S_ISDIR(info.st_mode));
			EXPECT_EQ(info.st_mode & 07777, c.made);
		}
		ASSERT_EQ(::stat((root / "private").c_str(), &info), 0);
		EXPECT_EQ(info.st_mode & 07777, 0700u);
	}
	fs::remove_all(root);
}
