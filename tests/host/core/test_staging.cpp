// A set of moves cut short at any moment, a power cut included, is made whole from its journal by the next sweep of
// the folder: whichever of the moves reached the disk, every target ends as the set had it (finished, or undone for a
// journal turned round), a target changed since is left alone, and a journal cut short touches nothing.
#include "host/core/Log.h"
#include "host/core/Staging.h"
#include "host/core/StagingJournal.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <fstream>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace Quorvane;
using namespace Quorvane::Staging;

namespace
{
	const std::string kMark = ".qvhost-Abc123";

	std::string readFile(const fs::path& path)
	{
		std::ifstream in(path, std::ios::binary);
		std::ostringstream s;
		s << in.rdbuf();
		return s.str();
	}

	FileId idOf(const fs::path& path)
	{
		struct stat info;
		return ::lstat(path.c_str(), &info) == 0 ? FileId{uint64_t(info.st_dev), uint64_t(info.st_ino)} : FileId{};
	}

	/// What a folder holds: each file with its text, each folder with its entries, by name.
	std::string contentsOf(const fs::path& folder)
	{
		std::vector<std::string> lines;
		for (const auto& e : fs::recursive_directory_iterator(folder))
			lines.push_back(e.path().lexically_relative(folder).string() + (e.is_directory() ? "/" : "=" + readFile(e.path())));
		std::sort(lines.begin(), lines.end());
		std::string text;
		for (const std::string& line : lines)
			text += line + "\n";
		return text;
	}

	/// A folder with the old files of a set and a staging folder that a run left as it was about to move the new
	/// ones, one move of every road: a file swapped with its successor, a file kept as a second link, a new file, an
	/// empty folder replaced by a rename and one swapped.
	class StagingRecovery : public ::testing::Test
	{
	protected:
		void SetUp() override
		{
			root = fs::temp_directory_path() / ("staging-test-" + std::to_string(::getpid()) + "-" +
			                                    ::testing::UnitTest::GetInstance()->current_test_info()->name());
			fs::remove_all(root);
			fs::create_directories(root);
		}
		void TearDown() override { fs::remove_all(root); }

		/// A fresh case folder (the warnings of a folder come once a process); its journal's moves.
		std::vector<JournalEntry> prepare(const std::string& name)
		{
			folder = root / name;
			staging = folder / kMark;
			fs::create_directories(staging);
			fs::permissions(staging, fs::perms::owner_all, fs::perm_options::replace);
			const int mark = ::open((staging / kMark).c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
			::close(mark);
			::chmod((staging / kMark).c_str(), 0600);

			std::ofstream(folder / "a.mhd") << "old a.mhd";
			std::ofstream(folder / "a.raw") << "old a.raw";
			fs::create_directory(folder / "items");
			::chmod((folder / "items").c_str(), 0750);
			fs::create_directory(folder / "list");
			std::ofstream(staging / "a.mhd") << "new a.mhd";
			std::ofstream(staging / "a.raw") << "new a.raw";
			std::ofstream(staging / "b.mha") << "new b.mha";
			fs::create_directory(staging / "items");
			std::ofstream(staging / "items" / "0.qvx") << "new item";
			fs::create_directory(staging / "list");
			std::ofstream(staging / "list" / "0.txt") << "new list";
			fs::create_directory(staging / keptFolderName(kMark));
			fs::create_hard_link(folder / "a.raw", staging / keptFolderName(kMark) / "1");

			auto entry = [&](Road road, const std::string& name, const std::string& kept = {})
			{
				JournalEntry e;
				e.road = road;
				e.staged = e.target = name;
				e.kept = kept;
				e.fresh = idOf(staging / name);
				e.old = idOf(folder / name);
				struct stat info;
				if (::lstat((folder / name).c_str(), &info) == 0)
				{
					e.oldMode = info.st_mode & 07777;
					e.oldUid = info.st_uid;
					e.oldGid = info.st_gid;
				}
				return e;
			};
			return {entry(Road::Exchange, "a.mhd"), entry(Road::Link, "a.raw", keptFolderName(kMark) + "/1"), entry(Road::New, "b.mha"),
			        entry(Road::Rename, "items"), entry(Road::Exchange, "list")};
		}

		void writeJournalOf(const std::vector<JournalEntry>& entries)
		{
			const int fd = ::open(staging.c_str(), O_RDONLY | O_DIRECTORY);
			ASSERT_EQ(writeJournal(fd, kMark, entries), 0);
			::close(fd);
		}

		/// Makes the moves whose bit is set, as the renames that reached the disk before a power cut.
		void makeMoves(const std::vector<JournalEntry>& entries, unsigned done)
		{
			const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY);
			const int stagingFd = ::open(staging.c_str(), O_RDONLY | O_DIRECTORY);
			for (size_t i = 0; i < entries.size(); ++i)
				if (done & (1u << i))
				{
					EXPECT_EQ(makeMove(fd, stagingFd, entries[i]), 0) << entries[i].target;
				}
			::close(stagingFd);
			::close(fd);
		}

		/// The folder without its staging folder.
		std::string targets() const
		{
			std::string text;
			std::istringstream lines(contentsOf(folder));
			for (std::string line; std::getline(lines, line);)
				if (line.rfind(kMark, 0) != 0)
					text += line + "\n";
			return text;
		}

		fs::path root, folder, staging;
	};

	const std::string kFinished = "a.mhd=new a.mhd\na.raw=new a.raw\nb.mha=new b.mha\nitems/\nitems/0.qvx=new item\nlist/\nlist/0.txt=new list\n";
	const std::string kUndone = "a.mhd=old a.mhd\na.raw=old a.raw\nitems/\nlist/\n";
} // namespace

TEST_F(StagingRecovery, EverySubsetOfMovesIsMadeWholeEitherWay)
{
	for (const Direction direction : {Direction::Finish, Direction::Undo})
		for (unsigned done = 0; done < 32; ++done)
		{
			SCOPED_TRACE((direction == Direction::Finish ? "finish, moves made " : "undo, moves made ") + std::to_string(done));
			const std::vector<JournalEntry> entries = prepare((direction == Direction::Finish ? "f" : "u") + std::to_string(done));
			writeJournalOf(entries);
			makeMoves(entries, done);
			if (direction == Direction::Undo)
				fs::rename(staging / journalName(kMark, Direction::Finish), staging / journalName(kMark, Direction::Undo));
			Log::ScopedCapture log;
			EXPECT_EQ(removeAbandoned(folder.string()), 1);
			EXPECT_FALSE(fs::exists(staging));
			EXPECT_EQ(targets(), direction == Direction::Finish ? kFinished : kUndone);
			// The moves this run makes on the stopped run's behalf are counted in one warning.
			const int left = __builtin_popcount(direction == Direction::Finish ? ~done & 31u : done);
			if (left == 0)
			{
				EXPECT_TRUE(log->entries().empty()) << log->entries().front().message;
			}
			else
			{
				ASSERT_EQ(log->entries().size(), 1u);
				const std::string said = "; " + std::to_string(left) + (left == 1 ? " more is " : " more are ") +
				                         (direction == Direction::Finish ? "moved" : "put back") + " now";
				EXPECT_NE(log->entries().front().message.find(said), std::string::npos) << log->entries().front().message;
			}
			if (direction == Direction::Undo)
			{
				struct stat items;
				ASSERT_EQ(::stat((folder / "items").c_str(), &items), 0);
				EXPECT_EQ(items.st_mode & 07777, 0750u);
			}
		}
}

TEST_F(StagingRecovery, ATargetChangedSinceIsLeftAloneAndNamed)
{
	// The user replaced a.raw, which had not moved yet, and made b.mha, which the run was to make.
	const std::vector<JournalEntry> entries = prepare("changed");
	writeJournalOf(entries);
	makeMoves(entries, 0b00001);
	fs::remove(folder / "a.raw");
	std::ofstream(folder / "a.raw") << "mine";
	std::ofstream(folder / "b.mha") << "mine too";
	Log::ScopedCapture log;
	EXPECT_EQ(removeAbandoned(folder.string()), 1);
	EXPECT_EQ(targets(), "a.mhd=new a.mhd\na.raw=mine\nb.mha=mine too\nitems/\nitems/0.qvx=new item\nlist/\nlist/0.txt=new list\n");
	for (const std::string name : {"a.raw", "b.mha"})
		EXPECT_TRUE(log->contains("'" + (folder / name).string() + "' changed after a run was stopped while it moved its files into place; it is left as it is",
		                          Log::Warning))
		    << name;
	EXPECT_TRUE(log->contains("'; 2 more are moved now, to make its set whole", Log::Warning));
	EXPECT_EQ(log->entries().size(), 3u);
}

TEST_F(StagingRecovery, AJournalCutShortOrAlteredTouchesNothing)
{
	const std::vector<JournalEntry> entries = prepare("measure");
	const std::string text = journalText(entries);
	std::string altered = text;
	altered[text.find(" a.raw ") + 1] = 'b';
	std::vector<std::string> damaged{altered, text + "X 1 2\n"};
	for (size_t length = 0; length < text.size(); length += 9)
		damaged.push_back(text.substr(0, length));
	for (size_t i = 0; i < damaged.size(); ++i)
	{
		SCOPED_TRACE(i);
		makeMoves(prepare("torn" + std::to_string(i)), 0b00101);
		std::ofstream(staging / journalName(kMark, Direction::Finish), std::ios::binary) << damaged[i];
		const std::string before = contentsOf(folder);
		Log::ScopedCapture log;
		EXPECT_EQ(removeAbandoned(folder.string()), 0);
		EXPECT_EQ(contentsOf(folder), before);
		EXPECT_TRUE(log->contains("'" + staging.string() + "' is left as it is: it is named like a staging folder of qvhost but it holds a "
		                          "record of moves into place that cannot be read",
		                          Log::Warning));
	}
}

TEST(StagingJournal, NamesOfEveryKindComeBackAsWritten)
{
	JournalEntry e;
	e.road = Road::Link;
	e.kept = ".qvhost-Abc123.kept/7";
	e.fresh = {2049, 1234567};
	e.old = {2049, 7654321};
	e.oldMode = 04750;
	e.oldUid = 1000;
	e.oldGid = 100;
	std::vector<JournalEntry> entries;
	for (const std::string name : {"x_0.mhd", "a name with spaces", "line\nbreak", "100%", "-", "\x7f\xc3\xa9t\xc3\xa9", "%41"})
	{
		e.staged = e.target = name;
		entries.push_back(e);
	}
	entries.front().road = Road::New;
	entries.front().kept.clear();
	entries.front().old = {};
	const std::optional<std::vector<JournalEntry>> back = parseJournal(journalText(entries));
	ASSERT_TRUE(back.has_value()) << journalText(entries);
	ASSERT_EQ(back->size(), entries.size());
	for (size_t i = 0; i < entries.size(); ++i)
	{
		EXPECT_EQ((*back)[i].staged, entries[i].staged);
		EXPECT_EQ((*back)[i].target, entries[i].target);
		EXPECT_EQ((*back)[i].kept, entries[i].kept);
		EXPECT_EQ((*back)[i].road, entries[i].road);
		EXPECT_EQ((*back)[i].fresh, entries[i].fresh);
		EXPECT_EQ((*back)[i].old, entries[i].old);
		EXPECT_EQ(std::make_tuple((*back)[i].oldMode, (*back)[i].oldUid, (*back)[i].oldGid),
		          std::make_tuple(entries[i].oldMode, entries[i].oldUid, entries[i].oldGid));
	}
	EXPECT_EQ(parseJournal(journalText({})).value_or(entries).size(), 0u);
}
