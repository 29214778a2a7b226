// A set of moves cut short at any moment, a power cut included, is made whole from its journal by the next sweep of
// the folder: whichever of the moves reached the disk, every target ends as the set had it (finished, or undone for a
// journal turned round), a target changed since is left alone, and a journal cut short touches nothing.
#include "host/core/Log.h"
#include "host/files/Staging.h"
#include "host/files/StagingExchange.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <regex>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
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

	FileStamp stampOf(const fs::path& path)
	{
		const int folder = ::open(path.parent_path().c_str(), O_RDONLY | O_DIRECTORY);
		const FileStamp stamp = stampAt(folder, path.filename().string());
		::close(folder);
		return stamp;
	}

	/// FNV-1a, as journals sum their text.
	uint64_t checksum(const std::string& text)
	{
		uint64_t hash = 0xcbf29ce484222325ULL;
		for (unsigned char c : text)
			hash = (hash ^ c) * 0x100000001b3ULL;
		return hash;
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
				e.fresh = stampOf(staging / name);
				e.old = stampOf(folder / name);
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

		/// The journal of the moves, a set in the case folder alone.
		Journal journalOf(const std::vector<JournalEntry>& entries) const
		{
			return Journal{kJournalVersion, {{folder.string(), kMark, stampOf(folder).id, stampOf(staging).id}}, 0, entries};
		}

		void writeJournalOf(const std::vector<JournalEntry>& entries)
		{
			const int fd = ::open(staging.c_str(), O_RDONLY | O_DIRECTORY);
			ASSERT_EQ(writeJournal(fd, kMark, journalOf(entries)), 0);
			::close(fd);
		}

		/// Makes the moves whose bit is set, as the renames that reached the disk before a power cut, each noted as a
		/// run notes it but those whose bit is clear in `noted` (the run was stopped between the move and its line).
		void makeMoves(const std::vector<JournalEntry>& entries, unsigned done, unsigned noted = ~0u)
		{
			const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY);
			const int stagingFd = ::open(staging.c_str(), O_RDONLY | O_DIRECTORY);
			{
				LandedNote landings(stagingFd, kMark);
				landings.open();
				for (size_t i = 0; i < entries.size(); ++i)
					if (done & (1u << i))
					{
						const JournalEntry& e = entries[i];
						EXPECT_EQ(makeMove(fd, stagingFd, e, noted & (1u << i) ? &landings : nullptr), 0) << e.target;
						// A swap stamps both its files, mostly with one time; under load the kernel may give the second a
						// later one, which tells nothing, and the file counts as changed. The swap is made again until
						// the two show one time, the case a swap without its line is judged by.
						for (int again = 0; e.road == Road::Exchange && !(noted & (1u << i)) && again < 1000 &&
						                    stampAt(fd, e.target).changed != stampAt(stagingFd, e.staged).changed;
						     ++again)
							for (int swap = 0; swap < 2; ++swap)
								ASSERT_EQ(::renameat2(stagingFd, e.staged.c_str(), fd, e.target.c_str(), RENAME_EXCHANGE), 0);
						EXPECT_TRUE(e.road != Road::Exchange || (noted & (1u << i)) ||
						            stampAt(fd, e.target).changed == stampAt(stagingFd, e.staged).changed);
					}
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

TEST_F(StagingRecovery, AFileLandedWithoutItsNoteIsTakenBackOnlyWhereTheSwapThatLandedItTellsItUntouched)
{
	// A run whose move failed was stopped while it put back what it had replaced (its journal turned round), with its
	// moves made but not all of them in the folder's note of what landed (it was stopped, or the power cut, between a
	// move and its line). A file swapped with the one it replaced carries the change time the swap gave that one too
	// (makeMoves sees to it that the swap gave both one), which tells it untouched; one renamed over a second link, or
	// where nothing was, has nothing else that does, so it is left in place as one changed since, never taken back. A journal of the previous version, which noted nothing,
	// is judged by when its moves ran, as that version judged it.
	const std::string kSwapsUndone = "a.mhd=old a.mhd\na.raw=new a.raw\nb.mha=new b.mha\nitems/\nitems/0.qvx=new item\nlist/\n";
	const struct
	{
		std::string what;
		unsigned done, noted;
		int version;
		std::string targets;
		std::vector<std::string> changed;
	} cases[] = {
	    {"noted", 0b11111, 0b11111, kJournalVersion, kUndone, {}},
	    {"swaps not noted", 0b10001, 0, kJournalVersion, kUndone, {}},
	    {"none noted", 0b11111, 0, kJournalVersion, kSwapsUndone, {"a.raw", "b.mha", "items"}},
	    {"previous version", 0b11111, 0, kFirstVersionNotingLandings - 1, kUndone, {}},
	};
	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.what);
		const std::vector<JournalEntry> entries = prepare(c.what);
		Journal journal = journalOf(entries);
		journal.version = c.version;
		const int fd = ::open(staging.c_str(), O_RDONLY | O_DIRECTORY);
		ASSERT_EQ(writeJournal(fd, kMark, journal), 0);
		::close(fd);
		makeMoves(entries, c.done, c.noted);
		fs::rename(staging / journalName(kMark, Direction::Finish), staging / journalName(kMark, Direction::Undo));
		Log::ScopedCapture log;
		EXPECT_EQ(removeAbandoned(folder.string()), 1);
		EXPECT_FALSE(fs::exists(staging));
		EXPECT_EQ(targets(), c.targets);
		size_t said = 0;
		for (const auto& entry : log->entries())
			said += entry.message.find("changed after a run was stopped") != std::string::npos ? 1 : 0;
		EXPECT_EQ(said, c.changed.size());
		for (const std::string& name : c.changed)
			EXPECT_TRUE(log->contains("'" + (folder / name).string() +
			                              "' changed after a run was stopped while it moved its files into place; it is left as it is",
			                          Log::Warning))
			    << name;
	}
}

TEST_F(StagingRecovery, AnUndoCutShortIsFinishedRoundAFileEditedSinceAsWhatItPutBackIsKnownByItsNote)
{
	// a.mhd and a.raw go together. The moves were all made, a move after them failed, and the run was stopped as it
	// undid them, once it had put the old a.mhd back; then the user edited the new a.raw in place. Their group cannot
	// be undone, so it is finished round a.raw: the a.mhd the undo put back, whose change time the undo's swap set
	// and noted, counts as untouched since and is replaced again. The rest of the set is undone.
	std::vector<JournalEntry> entries = prepare("group");
	entries[0].group = entries[1].group = 1;
	writeJournalOf(entries);
	makeMoves(entries, 0b11111);
	fs::rename(staging / journalName(kMark, Direction::Finish), staging / journalName(kMark, Direction::Undo));
	{
		const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY);
		const int stagingFd = ::open(staging.c_str(), O_RDONLY | O_DIRECTORY);
		LandedNote landings(stagingFd, kMark);
		EXPECT_EQ(undoMove(fd, stagingFd, entries[0], &landings), 0);
		::close(stagingFd);
		::close(fd);
	}
	ASSERT_EQ(readFile(folder / "a.mhd"), "old a.mhd");
	std::this_thread::sleep_for(std::chrono::milliseconds(20)); // past a tick of the clock files are stamped with
	{
		std::fstream file(folder / "a.raw", std::ios::in | std::ios::out | std::ios::binary);
		file << "our";
	}
	Log::ScopedCapture log;
	EXPECT_EQ(removeAbandoned(folder.string()), 1);
	EXPECT_EQ(targets(), "a.mhd=new a.mhd\na.raw=our a.raw\nitems/\nlist/\n");
	EXPECT_TRUE(log->contains("'" + (folder / "a.raw").string() +
	                              "' changed after a run was stopped while it moved its files into place; it is left as it is",
	                          Log::Warning));
	EXPECT_TRUE(log->contains("; 1 more is moved now, to make its set whole", Log::Warning));
	EXPECT_TRUE(log->contains("; 3 more are put back now, to make the old set whole", Log::Warning));
	EXPECT_EQ(log->entries().size(), 3u);
}

TEST_F(StagingRecovery, AJournalCutShortOrAlteredTouchesNothingAndIsNamedOnce)
{
	const std::vector<JournalEntry> entries = prepare("measure");
	const std::string text = journalText(journalOf(entries));
	std::string altered = text;
	altered[text.find(" a.raw ") + 1] = 'b';
	std::vector<std::string> damaged{altered, text + "X 1 2\n"};
	for (size_t length = 0; length < text.size(); length += 9)
		damaged.push_back(text.substr(0, length));
	// What the folder holds but the note in which the staging folder remembers what was said of it.
	auto held = [&] { return std::regex_replace(contentsOf(folder), std::regex(".*\\.reported=.*\n"), ""); };
	for (size_t i = 0; i < damaged.size(); ++i)
	{
		SCOPED_TRACE(i);
		makeMoves(prepare("torn" + std::to_string(i)), 0b00101);
		std::ofstream(staging / journalName(kMark, Direction::Finish), std::ios::binary) << damaged[i];
		const std::string before = held();
		Log::ScopedCapture log;
		EXPECT_EQ(removeAbandoned(folder.string()), 0);
		EXPECT_EQ(held(), before);
		ASSERT_EQ(log->entries().size(), 1u);
		const std::string said = log->entries().front().message;
		EXPECT_EQ(said.rfind("'" + staging.string() + "' is a staging folder of qvhost whose record of moves into place cannot be read, so it is left "
		                     "as it is: a run was stopped while it moved its files into '" + folder.string() + "', whose files may now come from two runs",
		                     0),
		          0u)
		    << said;
		EXPECT_NE(said.find("). To restore the old set, move back into '" + folder.string() +
		                    "' each file of that folder that is older than the one of its name there; to complete the new set, each that is newer; then "
		                    "remove '" + staging.string() + "'"),
		          std::string::npos)
		    << said;
		// Said once, while nothing changes.
		log->clear();
		EXPECT_EQ(removeAbandoned(folder.string()), 0);
		EXPECT_TRUE(log->entries().empty());
	}
	// Said again once the folder changed: the user moved a file back.
	fs::rename(staging / "a.mhd", folder / "a.mhd");
	Log::ScopedCapture log;
	EXPECT_EQ(removeAbandoned(folder.string()), 0);
	EXPECT_EQ(log->entries().size(), 1u);
}

TEST_F(StagingRecovery, ATargetEditedInPlaceIsLeftAloneThoughItsInodeSizeAndWriteTimeAreAsRecorded)
{
	// After the stop the user overwrites, in place and with as many bytes, a file the run was still to replace (a.raw)
	// or one it had put in place and was to take back (a.mhd, when undoing), and sets its write time back: only its
	// change time tells it from the file recorded.
	for (const Direction direction : {Direction::Finish, Direction::Undo})
	{
		const std::string edited = direction == Direction::Finish ? "a.raw" : "a.mhd";
		SCOPED_TRACE(edited);
		const std::vector<JournalEntry> entries = prepare(edited);
		writeJournalOf(entries);
		makeMoves(entries, 0b00001);
		if (direction == Direction::Undo)
			fs::rename(staging / journalName(kMark, Direction::Finish), staging / journalName(kMark, Direction::Undo));
		struct stat before, after;
		ASSERT_EQ(::stat((folder / edited).c_str(), &before), 0);
		std::this_thread::sleep_for(std::chrono::milliseconds(20)); // past a tick of the clock files are stamped with
		{
			std::fstream file(folder / edited, std::ios::in | std::ios::out | std::ios::binary);
			file << "our " << edited;
		}
		const struct timespec times[2] = {before.st_atim, before.st_mtim};
		ASSERT_EQ(::utimensat(AT_FDCWD, (folder / edited).c_str(), times, 0), 0);
		ASSERT_EQ(::stat((folder / edited).c_str(), &after), 0);
		ASSERT_EQ(std::make_tuple(after.st_ino, after.st_size, after.st_mtim.tv_nsec), std::make_tuple(before.st_ino, before.st_size, before.st_mtim.tv_nsec));

		Log::ScopedCapture log;
		EXPECT_EQ(removeAbandoned(folder.string()), 1);
		EXPECT_EQ(readFile(folder / edited), "our " + edited);
		EXPECT_TRUE(log->contains("'" + (folder / edited).string() + "' changed after a run was stopped while it moved its files into place; it is left as it is",
		                          Log::Warning));
		EXPECT_EQ(readFile(folder / "b.mha"), direction == Direction::Finish ? "new b.mha" : "");
	}
}

TEST_F(StagingRecovery, AJournalOfAnOlderVersionIsLeftAsItIs)
{
	// Written by a version that knew a file by its device and inode alone: it cannot tell a file edited since, so it
	// is never acted on.
	const std::vector<JournalEntry> entries = prepare("older");
	makeMoves(entries, 0b00101);
	std::string text = "qvhost moves 1\n";
	for (const JournalEntry& e : entries)
		text += std::string(1, char(e.road)) + " " + e.staged + " " + e.target + " " + (e.kept.empty() ? "-" : e.kept) + " " +
		        std::to_string(e.fresh.id.device) + " " + std::to_string(e.fresh.id.inode) + " " + std::to_string(e.old.id.device) + " " +
		        std::to_string(e.old.id.inode) + " 644 0 0\n";
	char sum[17];
	std::snprintf(sum, sizeof sum, "%016llx", static_cast<unsigned long long>(checksum(text)));
	text += "end " + std::to_string(entries.size()) + " " + sum + "\n";
	const std::optional<Journal> read = parseJournal(text);
	ASSERT_TRUE(read.has_value()) << text;
	EXPECT_EQ(read->version, 1);
	EXPECT_EQ(read->entries.size(), entries.size());
	std::ofstream(staging / journalName(kMark, Direction::Finish), std::ios::binary) << text;

	const std::string before = contentsOf(folder);
	Log::ScopedCapture log;
	EXPECT_EQ(removeAbandoned(folder.string()), 0);
	EXPECT_EQ(std::regex_replace(contentsOf(folder), std::regex(".*\\.reported=.*\n"), ""), before);
	EXPECT_TRUE(log->contains("'" + staging.string() + "' is a staging folder of qvhost whose record of moves into place is of an older qvhost, which "
	                          "could not tell a file changed since, so it is left as it is",
	                          Log::Warning));
}

TEST_F(StagingRecovery, AStagingFolderWhoseRunWasKilledWhileMakingItGoesOnceItIsOld)
{
	// Killed between the folder's mkdir and its mark's name: the folder holds nothing, or the mark as it is made.
	const struct
	{
		const char* name;
		mode_t mode;
		const char* content; ///< "": nothing; "mark": an empty mark; "locked": one a live run holds; else a file of that name
		bool removed;
	} cases[] = {
	    {".qvhost-Empty1", 0700, "", true},
	    {".qvhost-Mark01", 0700, "mark", true},
	    {".qvhost-Live01", 0700, "locked", false},
	    {".qvhost-Group1", 0750, "", false},
	    {".qvhost-Notes1", 0700, "notes", false},
	    // Killed before the folder, made readable by its owner alone (by earlier runs without permissions), was given its own.
	    {".qvhost-NoPerm", 0000, "", true},
	    {".qvhost-Unmade", 0400, "", true},
	};
	folder = root / "unmade";
	fs::create_directories(folder);
	std::vector<int> held;
	for (const auto& c : cases)
	{
		const fs::path p = folder / c.name;
		fs::create_directory(p);
		::chmod(p.c_str(), c.mode);
		if (*c.content)
		{
			const int fd = ::open((p / (std::string(c.content) == "locked" ? "mark" : c.content)).c_str(), O_RDWR | O_CREAT, 0600);
			if (std::string(c.content) == "locked")
			{
				::flock(fd, LOCK_EX);
				held.push_back(fd);
			}
			else
				::close(fd);
		}
	}
	// A live run makes its folder in microseconds: a fresh one may be one being made.
	EXPECT_EQ(removeAbandoned(folder.string()), 0);
	std::this_thread::sleep_for(std::chrono::milliseconds(5500));
	EXPECT_EQ(removeAbandoned(folder.string()), std::count_if(std::begin(cases), std::end(cases), [](const auto& c) { return c.removed; }));
	for (const auto& c : cases)
		EXPECT_EQ(fs::exists(folder / c.name), !c.removed) << c.name;
	for (const int fd : held)
		::close(fd);
}

TEST(StagingJournal, NamesOfEveryKindComeBackAsWritten)
{
	JournalEntry e;
	e.road = Road::Link;
	e.kept = ".qvhost-Abc123.kept/7";
	e.group = 4000000000u;
	e.fresh = {{2049, 1234567}, 4096, 1700000000123456789, 0, std::nullopt, FileStamp::Attributes{0100644, 1000, 100, 1}};
	e.old = {{2049, 7654321}, 12, -5, 1700000000987654321, std::nullopt, std::nullopt};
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
	// Generation numbers where the file system gives them, the highest one too.
	entries[1].fresh.generation = 4294967295u;
	entries[1].old.generation = 0;
	entries[2].old.generation = 17;
	// Attributes, where known: a folder's, the highest counts, and none, as a journal of the third version recorded.
	entries[3].fresh.attributes = FileStamp::Attributes{040750, 4294967295u, 4294967295u, 18446744073709551615ull};
	entries[3].old.attributes = FileStamp::Attributes{0120777, 0, 0, 2};
	entries[4].fresh.attributes.reset();
	const Journal journal{kJournalVersion,
	                      {{"/data/out", ".qvhost-Abc123", {2049, 11}, {2049, 12}}, {"/data/other folder/%", ".qvhost-Xyz789", {2050, 21}, {2050, 22}}},
	                      1,
	                      entries};
	const std::optional<Journal> back = parseJournal(journalText(journal));
	ASSERT_TRUE(back.has_value()) << journalText(journal);
	EXPECT_EQ(back->version, kJournalVersion);
	EXPECT_EQ(back->self, 1u);
	ASSERT_EQ(back->parts.size(), 2u);
	for (size_t i = 0; i < 2; ++i)
		EXPECT_EQ(std::make_tuple(back->parts[i].folder, back->parts[i].staging, back->parts[i].folderId, back->parts[i].stagingId),
		          std::make_tuple(journal.parts[i].folder, journal.parts[i].staging, journal.parts[i].folderId, journal.parts[i].stagingId));
	ASSERT_EQ(back->entries.size(), entries.size());
	auto stamp = [](const FileStamp& f)
	{
		const auto a = f.attributes.value_or(FileStamp::Attributes{});
		return std::make_tuple(f.id.device, f.id.inode, f.size, f.modified, f.changed, f.generation, f.attributes.has_value(), a.mode,
		                       a.uid, a.gid, a.links);
	};
	for (size_t i = 0; i < entries.size(); ++i)
	{
		const JournalEntry& b = back->entries[i];
		EXPECT_EQ(b.staged, entries[i].staged);
		EXPECT_EQ(b.target, entries[i].target);
		EXPECT_EQ(b.kept, entries[i].kept);
		EXPECT_EQ(b.road, entries[i].road);
		EXPECT_EQ(b.group, entries[i].group);
		EXPECT_EQ(stamp(b.fresh), stamp(entries[i].fresh));
		EXPECT_EQ(stamp(b.old), stamp(entries[i].old));
		EXPECT_EQ(std::make_tuple(b.oldMode, b.oldUid, b.oldGid), std::make_tuple(entries[i].oldMode, entries[i].oldUid, entries[i].oldGid));
	}
	// A journal names the set it belongs to.
	EXPECT_FALSE(parseJournal(journalText(Journal{})).has_value());
	EXPECT_EQ(parseJournal(journalText(Journal{kJournalVersion, journal.parts, 0, {}})).value_or(journal).entries.size(), 0u);
}
