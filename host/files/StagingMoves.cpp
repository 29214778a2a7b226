#include "host/files/Staging.h"

#include "host/core/Log.h"
#include "host/files/Filesystem.h"
#include "host/files/FolderLocks.h"
#include "host/files/KeptAttributes.h"
#include "host/files/SignalHold.h"
#include "host/files/StagingExchange.h"
#include "host/files/StagingFolder.h"
#include "host/files/StagingJournal.h"
#include "host/files/StagingRecovery.h"
#include "host/files/TargetChecks.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Quorvane::Staging
{
	using Filesystem::systemError;

	namespace
	{
		/// Whether the file system swaps two names in one step (RENAME_EXCHANGE), tried on two empty files of the
		/// staging folder's own.
		bool swapsNames(int staging, const std::string& mark)
		{
			const std::string a = mark + ".probe-a", b = mark + ".probe-b";
			bool made = true;
			for (const std::string& name : {a, b})
			{
				const int fd = ::openat(staging, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
				made = made && fd >= 0;
				if (fd >= 0)
					::close(fd);
			}
			const bool swaps = made && ::renameat2(staging, a.c_str(), staging, b.c_str(), RENAME_EXCHANGE) == 0;
			(void)::unlinkat(staging, a.c_str(), 0);
			(void)::unlinkat(staging, b.c_str(), 0);
			return swaps;
		}

		/// fsync of the file or folder `name` in `folder`, and of everything a folder holds, deepest first; 0 or the
		/// errno of the first that fails. A link is its folder's entry, flushed with the folder; other kinds of file
		/// hold no data.
		int flushTree(int folder, const char* name)
		{
			const Descriptor fd(::openat(folder, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
			if (fd < 0)
				return errno == ELOOP ? 0 : errno;
			struct stat info;
			if (::fstat(fd, &info) != 0)
				return errno;
			if (S_ISDIR(info.st_mode))
				for (const std::string& entry : namesIn(fd))
					if (const int code = flushTree(fd, entry.c_str()))
						return code;
			if ((S_ISREG(info.st_mode) || S_ISDIR(info.st_mode)) && ::fsync(fd) != 0)
				return errno;
			return 0;
		}

		/// Why the set cannot move: the move it is said of, and the reason.
		struct Failure
		{
			size_t move;
			std::string reason;
		};
		using Outcome = std::optional<Failure>;

		/// The moves of one staging folder, with their journal.
		struct Part
		{
			const Area::State* area;
			std::vector<size_t> of; ///< which moves
			Journal journal;
			bool written = false;                    ///< whether its journal is on disk
			Direction direction = Direction::Finish; ///< its journal's, once written
			std::optional<LandedNote> landings;      ///< each file its moves landed, once they begin
		};

		/// One call's moves, taken through their phases in the order moveIntoPlace runs them; each phase says why
		/// the set cannot go on, or nothing.
		class Transaction
		{
		public:
			explicit Transaction(const std::vector<Move>& moves)
			    : m_moves(moves)
			    , m_partOf(moves.size())
			    , m_entries(moves.size())
			{
				for (size_t i = 0; i < moves.size(); ++i)
				{
					const Area::State* area = &moves[i].area->state();
					auto part = std::find_if(m_parts.begin(), m_parts.end(), [&](const Part& p) { return p.area == area; });
					if (part == m_parts.end())
					{
						m_parts.push_back({area, {}, {}, false, Direction::Finish, std::nullopt});
						part = m_parts.end() - 1;
					}
					part->of.push_back(i);
					m_partOf[i] = size_t(part - m_parts.begin());
				}
			}

			/// The folders the moves land in, by the descriptors their staging folders hold.
			std::vector<int> targetFolders() const
			{
				std::vector<int> folders;
				for (const Part& p : m_parts)
					folders.push_back(p.area->folder);
				return folders;
			}

			/// Their paths, for messages.
			std::vector<std::string> targetPaths() const
			{
				std::vector<std::string> paths;
				for (const Part& p : m_parts)
					paths.push_back(p.area->folderPath);
				return paths;
			}

			/// Every target is checked, and takes over what the old one has, before anything moves.
			Outcome checkTargets()
			{
				for (size_t i = 0; i < m_moves.size(); ++i)
				{
					const Move& m = m_moves[i];
					const Area::State& a = areaOf(i);
					JournalEntry& e = m_entries[i];
					e.staged = e.target = m.name;
					e.group = m.group;
					struct stat staged, old;
					if (a.name.empty() || m.name.empty() || m.name.find('/') != std::string::npos || m.name == "." || m.name == "..")
						return Failure{i, "it is not staged beside it"};
					if (ownsName(a.name, e.staged))
						return Failure{i, "its name is one its staging folder keeps for its own files"};
					if (::fstatat(a.staging, m.name.c_str(), &staged, AT_SYMLINK_NOFOLLOW) != 0)
						return Failure{i, "its staged copy is gone: " + systemError(errno)};
					if (std::optional<std::string> why = refusalAt(a.folder, m.name, S_ISDIR(staged.st_mode), a.folderPath))
						return Failure{i, *why};
					e.fresh.id = idOf(staged);
					if (::fstatat(a.folder, m.name.c_str(), &old, AT_SYMLINK_NOFOLLOW) != 0)
						continue;
					e.old.id = idOf(old);
					e.oldMode = old.st_mode & 07777;
					e.oldUid = old.st_uid;
					e.oldGid = old.st_gid;
					if ((old.st_mode & S_IFMT) == (staged.st_mode & S_IFMT))
						if (const std::optional<std::string> why =
						        takeOver(a.staging, m.name, staged, a.folder, m.name, pathIn(a.folderPath, m.name), old))
							return Failure{i, *why};
				}
				return std::nullopt;
			}

			/// What each move replaces is kept until every move is made: a rename that fails after others (a folder out
			/// of entries on a full disk, an I/O error) puts the old files back, and a run cut short is finished from it.
			/// Swapped with its successor where the file system can, which needs no second link (refused for another
			/// user's file where links are protected); otherwise a second link, made before anything moves.
			Outcome keepReplaced()
			{
				for (Part& p : m_parts)
				{
					const Area::State& a = *p.area;
					const bool replaces = std::any_of(p.of.begin(), p.of.end(), [&](size_t i) { return m_entries[i].old.exists(); });
					const bool swaps = replaces && swapsNames(a.staging, a.name);
					bool keptFolder = false;
					for (const size_t i : p.of)
					{
						JournalEntry& e = m_entries[i];
						struct stat was;
						if (!e.old.exists())
							e.road = Road::New;
						else if (swaps)
							e.road = Road::Exchange;
						else if (::fstatat(a.folder, e.target.c_str(), &was, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(was.st_mode))
							e.road = Road::Rename;
						else
						{
							e.road = Road::Link;
							e.kept = keptFolderName(a.name) + "/" + std::to_string(i);
							if (!keptFolder && ::mkdirat(a.staging, keptFolderName(a.name).c_str(), 0700) != 0 && errno != EEXIST)
								return Failure{i, "cannot keep the file it replaces until all are in place: " + systemError(errno)};
							keptFolder = true;
							if (::linkat(a.folder, e.target.c_str(), a.staging, e.kept.c_str(), 0) != 0)
								return Failure{i, "cannot keep the file it replaces until all are in place: " + systemError(errno)};
						}
						// Each file as it now is, all it is given done: what the recovery of a run cut short knows it by.
						const FileId staged = e.fresh.id, old = e.old.id;
						e.fresh = stampAt(a.staging, e.staged);
						e.old = stampAt(a.folder, e.target);
						if (e.fresh.id != staged)
							return Failure{i, "its staged copy changed while it was checked"};
						if (e.old.id != old)
							return Failure{i, "it changed while it was checked"};
						p.journal.entries.push_back(e);
					}
				}
				return std::nullopt;
			}

			/// Everything staged is on disk before any name lands: each staged file, and each staged folder with all it
			/// holds, the links kept of what they replace, the staging folder's entries and its own entry in the target
			/// folder. File by file: a flush of the whole file system (syncfs) would wait for all that other processes
			/// wrote to it too. A file or folder its owner may not read (a umask or default ACL without reading) cannot
			/// be opened to flush it: the file system's flush does those.
			Outcome flushStaged() const
			{
				for (const Part& p : m_parts)
				{
					const Area::State& a = *p.area;
					size_t at = p.of.front();
					int code = 0;
					for (const size_t i : p.of)
						if ((code = flushTree(a.staging, m_entries[i].staged.c_str())) != 0)
						{
							at = i;
							break;
						}
					if (code == 0 && (code = flushTree(a.staging, keptFolderName(a.name).c_str())) == ENOENT)
						code = 0;
					if (code == 0 && (::fsync(a.staging) != 0 || ::fsync(a.folder) != 0))
						code = errno;
					if (code == EACCES)
						code = ::syncfs(a.staging) == 0 ? 0 : errno;
					if (code != 0)
						return Failure{at, "cannot flush it to disk: " + systemError(code) + "; nothing was replaced"};
				}
				return std::nullopt;
			}

			/// The last look before the journals: each staging folder is still the one this run made, under its name, and
			/// each target folder still where it was named. Another user who can write a folder may rename or replace a
			/// name in it; the moves go by the descriptors whatever that user does, but a set whose folders moved is not
			/// the set the user asked for.
			Outcome checkFoldersStill() const
			{
				for (const Part& p : m_parts)
				{
					const Area::State& a = *p.area;
					const size_t i = p.of.front();
					if (!isAt(a.folder, a.name.c_str(), a.id.device, a.id.inode))
					{
						// Said here, with where it went: the clean-up empties it there.
						const std::string now = whereNow(a.staging);
						a.named = true;
						return Failure{
						    i, "its staging folder '" + pathIn(a.folderPath, a.name) +
						           "' is no longer the one this run made (it was renamed, or something else was put in its "
						           "place); nothing was replaced" +
						           (now.empty() ? std::string() : ", and the folder this run made is left, emptied, at '" + now + "'")};
					}
					if (const std::optional<std::string> why = folderMoved(a.folder, a.folderId, a.folderPath))
						return Failure{i, *why + "; nothing was replaced"};
				}
				return std::nullopt;
			}

			/// Every folder's journal is on disk before the first move of any: the first one written to undo (nothing has
			/// moved), turned to finish once all are there.
			Outcome writeJournals()
			{
				std::vector<JournalPart> set;
				for (const Part& p : m_parts)
					set.push_back({p.area->absoluteFolder, p.area->name, p.area->folderId, p.area->id});
				for (size_t k = 0; k < m_parts.size(); ++k)
				{
					Part& p = m_parts[k];
					p.journal.parts = set;
					p.journal.self = k;
					p.direction = k == 0 && m_parts.size() > 1 ? Direction::Undo : Direction::Finish;
					if (const int code = writeJournal(p.area->staging, p.area->name, p.journal, p.direction))
						return unrecorded(p.of.front(), code);
					p.written = true;
				}
				if (m_parts.size() == 1)
					return std::nullopt;
				const Part& first = m_parts[0];
				const int code = turnJournal(first.area->staging, first.area->name, Direction::Finish);
				// Turned, even where the flush after the rename failed.
				if (::faccessat(first.area->staging, journalName(first.area->name, Direction::Finish).c_str(), F_OK, AT_SYMLINK_NOFOLLOW) ==
				    0)
					m_parts[0].direction = Direction::Finish;
				if (code == 0)
					return std::nullopt;
				return unrecorded(first.of.front(), code);
			}

			/// The renames, in the order given; the first that fails undoes the set.
			Outcome makeMoves(const FolderLocks& locks)
			{
				// From here the staging folders may hold what the moves swap in: their clean-up goes by this record.
				for (Part& p : m_parts)
				{
					for (const size_t i : p.of)
						p.area->recorded.push_back({m_entries[i].staged, m_entries[i].fresh, m_entries[i].old, m_entries[i].kept});
					p.area->moved = true;
					p.landings.emplace(p.area->staging, p.area->name);
					p.landings->open();
				}
				for (size_t i = 0; i < m_moves.size(); ++i)
				{
					const Area::State& a = areaOf(i);
					if (const int code = makeMove(a.folder, a.staging, m_entries[i], &*m_parts[m_partOf[i]].landings))
						return undo(i, code, locks);
				}
				return std::nullopt;
			}

			/// The renames live in the folders' entries; until they are on disk, the journals stay, and the next run
			/// writing there completes the set from them should a power cut undo a rename.
			Outcome flushFolders(const FolderLocks& locks)
			{
				if (const int code = locks.flush())
					return Failure{0, "its new files are in place, but their folder cannot be flushed to disk (" + systemError(code) +
					                      "): should a power cut undo a move, the next run writing into '" + areaOf(0).folderPath +
					                      "' completes it from the record kept in '" + pathIn(areaOf(0).folderPath, areaOf(0).name) + "'"};
				dropJournals();
				return std::nullopt;
			}

			/// The last look after the moves: a target folder renamed away meanwhile (something else put at its name)
			/// holds the files where it went, which the user is told.
			Outcome checkFoldersAfter() const
			{
				for (const Part& p : m_parts)
				{
					const Area::State& a = *p.area;
					struct stat now;
					if (::stat(a.folderPath.c_str(), &now) == 0 && idOf(now) == a.folderId)
						continue;
					const std::string where = whereNow(a.folder);
					const std::string at = where.empty() ? std::string("a place this run cannot name") : where;
					return Failure{p.of.front(), "the folder '" + a.folderPath +
					                                 "' was renamed while the run moved its files into it, and '" + a.folderPath +
					                                 "' is no longer it: the new files are in '" + at + "'"};
				}
				return std::nullopt;
			}

		private:
			const Area::State& areaOf(size_t move) const { return *m_parts[m_partOf[move]].area; }

			/// Why a move failed; for a target that was not the file recorded, what it is now, or what the staging folder
			/// keeps of it.
			std::string whyMoveFailed(size_t move, int code) const
			{
				if (code != kMetAnother && code != kKeptAnother)
					return systemError(code);
				const Area::State& a = areaOf(move);
				const JournalEntry& e = m_entries[move];
				const bool kept = code == kKeptAnother;
				struct stat there;
				const bool found = kept ? ::fstatat(a.staging, e.staged.c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0
				                        : ::fstatat(a.folder, e.target.c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0;
				const std::string checked = "'" + pathIn(a.folderPath, e.target) + "' is not the file this run checked: ";
				if (!found)
					return checked + "it was renamed or removed meanwhile";
				const char* kind = S_ISDIR(there.st_mode) ? "a folder" : S_ISLNK(there.st_mode) ? "a link" : "another file";
				if (!kept)
					return checked + kind + " was put in its place meanwhile, which is left there as it is";
				a.said.push_back(e.staged);
				return checked + "something else was put in its place meanwhile, and again as that went back: " + kind +
				       ", which cannot go back as its name is taken, is kept in '" + pathIn(pathIn(a.folderPath, a.name), e.staged) + "'";
			}

			/// Puts back what the moves before the failed one (`failed`, with its error) replaced. The journals are
			/// turned round first, the deciding one first, so that a run cut short meanwhile is undone too. A file landed
			/// that changed since (or was replaced) is left as it is, and what it replaced is kept in the staging folder,
			/// which stays. Where some cannot be put back (a file system gone read-only), says what is true: which files
			/// are new, and what the next run does with them, as the journal on disk says. Said once, in the failure.
			Outcome undo(size_t failed, int code, const FolderLocks& locks)
			{
				turnAll(Direction::Undo);
				int notBack = 0;
				std::vector<std::string> landed; // what is new once all that can be is put back
				std::string landedIn;
				std::vector<std::string> changed, keptIn; // targets left as they are, and where what they replaced is kept
				bool keeps = false;
				const std::string failedTarget = m_entries[failed].target;
				for (Part& p : m_parts)
				{
					SettleTimes times;
					times.landings = &*p.landings;
					times.undoRound = true;
					for (size_t i = 0; i < failed; ++i)
						if (m_parts[m_partOf[i]].area == p.area)
							times.moved.push_back(m_entries[i].target);
					Settled settled = settle(p.area->folder, p.area->staging, p.journal.entries, Direction::Undo, times, false);
					std::vector<std::string> keptTargets;
					for (const auto& [target, where] : settled.kept)
					{
						keptTargets.push_back(target);
						changed.push_back(pathIn(p.area->folderPath, target));
						keptIn.push_back(pathIn(pathIn(p.area->folderPath, p.area->name), where));
						p.area->keep.push_back(where);
					}
					// What the failure names is not warned of too.
					settled.changed.erase(std::remove_if(settled.changed.begin(), settled.changed.end(),
					                                     [&](const std::string& t) {
						                                     return (p.area == &areaOf(failed) && t == failedTarget) ||
						                                            std::find(keptTargets.begin(), keptTargets.end(), t) !=
						                                                keptTargets.end();
					                                     }),
					                      settled.changed.end());
					warnLeftAlone(p.area->folderPath, pathIn(p.area->folderPath, p.area->name), settled, {}, false);
					for (const auto& [target, error] : settled.failed)
					{
						if (notBack == 0 && error > 0)
							notBack = error;
						if (error == kKeptAnother)
							keeps = true;
					}
					keeps = keeps || !settled.kept.empty();
					for (const JournalEntry& e : p.journal.entries)
						if (isSameFile(e.fresh, stampAt(p.area->folder, e.target)) &&
						    std::find(keptTargets.begin(), keptTargets.end(), e.target) == keptTargets.end())
						{
							landed.push_back(pathIn(p.area->folderPath, e.target));
							landedIn = landedIn.empty() ? p.area->folderPath : landedIn;
						}
				}
				std::string said = whyMoveFailed(failed, code);
				keeps = keeps || code == kKeptAnother;
				if (!changed.empty())
				{
					const bool one = changed.size() == 1;
					said += "; " + namedFew(changed) + " changed while this run moved its files into place, so " +
					        (one ? "it is" : "they are") + " left as " + (one ? "it is" : "they are") + ", and " +
					        (one ? "the file it replaced is kept in '" + keptIn.front() + "'"
					             : "the files they replaced are kept in " + namedFew(keptIn));
				}
				if (landed.empty())
				{
					// The set is whole: a record left stays only for the clean-up, which keeps what it must.
					if (keeps)
						for (Part& p : m_parts)
							p.area->whole = true;
					else if (locks.flush() == 0)
						dropJournals();
					return Failure{failed, said + (changed.empty() ? "; nothing was replaced" : "; nothing else was replaced")};
				}
				const bool one = landed.size() == 1;
				return Failure{failed, said + "; " + namedFew(landed) + (one ? " is" : " are") + " new, as what " + (one ? "it" : "they") +
				                           " replaced cannot be put back" + (notBack ? " (" + systemError(notBack) + ")" : std::string()) +
				                           ", and the rest of the set is as it was: the next run writing into '" + landedIn + "' " +
				                           (m_parts.front().direction == Direction::Finish
				                                ? "finishes the set"
				                                : "puts back what " + std::string(one ? "it" : "they") + " replaced")};
			}

			/// A run that failed before its first move leaves no journal a later run would act on; where one cannot be
			/// removed, it says so, and what the next run does.
			Outcome unrecorded(size_t move, int code)
			{
				dropJournals();
				std::string left;
				for (const Part& p : m_parts)
					if (p.written && left.empty())
						left = "; its record of the moves cannot be removed from '" + pathIn(p.area->folderPath, p.area->name) +
						       "', so the next run writing into '" + p.area->folderPath + "' " +
						       (p.direction == Direction::Finish ? "moves its files into place" : "removes it");
				return Failure{move, "cannot record the moves into place: " + systemError(code) + left};
			}

			/// Removes the journals written, the deciding one (the first folder's) last.
			void dropJournals()
			{
				for (size_t k = m_parts.size(); k-- > 0;)
					if (m_parts[k].written)
						m_parts[k].written =
						    ::unlinkat(m_parts[k].area->staging, journalName(m_parts[k].area->name, m_parts[k].direction).c_str(), 0) != 0;
			}

			void turnAll(Direction to)
			{
				for (Part& p : m_parts)
					if (p.written && p.direction != to && turnJournal(p.area->staging, p.area->name, to) == 0)
						p.direction = to;
			}

			const std::vector<Move>& m_moves;
			std::vector<Part> m_parts;
			std::vector<size_t> m_partOf;
			std::vector<JournalEntry> m_entries;
		};
	} // namespace

	namespace
	{
		/// The message of a set that failed, naming the target as the user named it.
		std::string failure(const std::vector<Move>& moves, const Failure& failed)
		{
			return "cannot write '" + moves[failed.move].shown + "': " + failed.reason;
		}

		/// What a run stopped by `signal` while its files moved into place left: every file new, or the failure the
		/// moves had met.
		void reportStop(int signal, const std::vector<Move>& moves, const std::string& failure)
		{
			const char* name = ::strsignal(signal);
			std::string files;
			for (size_t i = 0; i < moves.size(); ++i)
				files += (i == 0 ? "'" : i + 1 == moves.size() ? " and '" : ", '") + moves[i].shown + "'";
			if (failure.empty())
				QV_LOG_WARN("Core.Staging", "the run was stopped by a signal ({}) while its files moved into place; the moves "
				                            "were finished first, so {} {} new",
				            name ? name : "unknown", files, moves.size() == 1 ? "is" : "are");
			else
				QV_LOG_WARN("Core.Staging", "the run was stopped by a signal ({}) after its moves had failed: {}", name ? name : "unknown",
				            failure);
		}
	} // namespace

	bool moveIntoPlace(const std::vector<Move>& moves, std::string* error)
	{
		if (moves.empty())
			return true;
		installSignalHandlers();
		Transaction set(moves);
		const FolderLocks locks(set.targetFolders(), set.targetPaths());
		Outcome failed;
		if (const std::optional<FolderLocks::Failure>& busy = locks.failure())
			failed = Failure{0, busy->reason + "; nothing was replaced: " + busy->advice};
		if (!failed)
			failed = set.checkTargets();
		if (!failed)
			failed = set.keepReplaced();
		if (!failed)
			failed = set.flushStaged();
		if (!failed)
			failed = set.checkFoldersStill();
		if (!failed)
		{
			// From the first journal until the last is gone, signals wait: no handler removes a folder whose set is not
			// whole, and a run stopped meanwhile ends with its set in place.
			SignalHold hold;
			failed = set.writeJournals();
			if (!failed)
				failed = set.makeMoves(locks);
			if (!failed)
				failed = set.flushFolders(locks);
			if (!failed)
				failed = set.checkFoldersAfter();
			// The signal ends the process with the hold: say first what it found, as no later line will.
			if (const int signal = SignalHold::pendingSignal())
				reportStop(signal, moves, failed ? failure(moves, *failed) : std::string());
		}
		if (failed && error)
			*error = failure(moves, *failed);
		return !failed;
	}
} // namespace Quorvane::Staging
