#include "host/files/StagingRecovery.h"

#include "host/core/Log.h"
#include "host/files/Filesystem.h"
#include "host/files/FolderLocks.h"
#include "host/files/SignalHold.h"
#include "host/files/StagingExchange.h"
#include "host/files/StagingFolder.h"
#include "host/files/StagingJournal.h"

#include <fmt/core.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <mutex>
#include <set>
#include <tuple>
#include <utility>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace Quorvane::Staging
{
	using Filesystem::systemError;

	namespace
	{
		const char* const kCategory = "Core.Staging";

		/// Warns once a process, however often the same is found.
		void warnOnce(const std::string& text)
		{
			static std::mutex mutex;
			static std::set<std::string> warned;
			std::lock_guard<std::mutex> lock(mutex);
			if (warned.insert(text).second)
				QV_LOG_WARN(kCategory, "{}", text);
		}

		/// Warns of a folder named like a staging folder that is left as it is.
		void warnLeft(const std::string& path, const std::string& why)
		{
			warnOnce("'" + path + "' is left as it is: " + why);
		}

		std::string files(size_t count)
		{
			return std::to_string(count) + (count == 1 ? " file" : " files");
		}

		/// "'a'", "'a' and 'b'", "'a', 'b' and 'c'".
		std::string quotedList(const std::vector<std::string>& items)
		{
			std::string text;
			for (size_t i = 0; i < items.size(); ++i)
				text += (i == 0 ? "'" : i + 1 == items.size() ? " and '" : ", '") + items[i] + "'";
			return text;
		}

		/// How many names a message gives of one kind of thing; more are counted (namedFew).
		constexpr size_t kNamedOneByOne = 3;


		/// What in the open staging folder no run makes (anything but files and folders on its own device, or deeper
		/// than a removal goes), said as a sweep says why it leaves the folder; nothing when there is none.
		std::optional<std::string> foreignContent(int folder, dev_t device, int depth = 0, const std::string& within = {})
		{
			DIR* dir = ::fdopendir(::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
			if (!dir)
				return "what it holds cannot be read (" + systemError(errno) + ")";
			std::optional<std::string> found;
			for (const dirent* e; !found && (e = ::readdir(dir));)
			{
				const std::string name = e->d_name;
				if (name == "." || name == "..")
					continue;
				struct stat info;
				if (::fstatat(folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 || info.st_dev != device || depth >= kDepth ||
				    !(S_ISREG(info.st_mode) || S_ISDIR(info.st_mode)))
				{
					found = "it holds '" + within + name + "', which no run makes";
					break;
				}
				if (!S_ISDIR(info.st_mode))
					continue;
				const Descriptor sub(::openat(folder, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
				found = sub < 0 ? "it holds '" + within + name + "', which no run makes" : foreignContent(sub, device, depth + 1, within + name + "/");
			}
			::closedir(dir);
			return found;
		}

		/// An abandoned staging folder of this user's runs, held open with its mark locked while it is held.
		struct Abandoned
		{
			std::string folderPath; ///< the folder it lies in, for messages
			std::string name;       ///< its name there
			int folder = -1;        ///< the folder it lies in (held by the caller)
			Descriptor staging;
			Descriptor mark;
			FileId id;
			/// The name it was made under, which its mark, journal and own files bear: its name, unless someone who may
			/// write the folder renamed it since.
			std::string made;

			std::string path() const { return pathIn(folderPath, name); }
			void remove() const { removeStaging(folder, staging, name.c_str(), made.c_str(), id.device, id.inode); }
		};

		/// The name of the mark in the open staging folder where it is not the folder's own (the folder was renamed
		/// since it was made): the one entry named like a staging folder that is a file; empty where there is none, or
		/// more than one. A journal there, when there is one, must name the folder by it (checked where it is read).
		std::string markOfRenamed(int staging)
		{
			std::string mark;
			for (const std::string& name : namesIn(staging))
			{
				struct stat info;
				if (!isStagingName(name) || ::fstatat(staging, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(info.st_mode))
					continue;
				if (!mark.empty())
					return {};
				mark = name;
			}
			return mark;
		}

		/// The staging folder `name` in the folder held open, when it provably is an abandoned one of this user's runs.
		/// Otherwise nothing, with `why` saying why it is not one where that is worth a warning (empty for a live run's
		/// folder, one being made, or one that went meanwhile).
		std::optional<Abandoned> takeAbandoned(int folder, const std::string& folderPath, const std::string& name, std::string* why,
		                                       bool* busy = nullptr)
		{
			struct stat dir, named, mark;
			if (::fstatat(folder, name.c_str(), &dir, AT_SYMLINK_NOFOLLOW) != 0)
				return std::nullopt;
			auto notOne = [&](const std::string& reason)
			{
				*why = reason;
				return std::nullopt;
			};
			if (S_ISLNK(dir.st_mode))
				return notOne("it is a link");
			// A file of that name is a user's, or the mark of the staging folder a sweep looks into.
			if (!S_ISDIR(dir.st_mode))
				return std::nullopt;
			// Another user's folder is not this run's to judge, nor to open.
			if (dir.st_uid != ::geteuid())
				return notOne("it belongs to another user");
			Abandoned found{folderPath, name, folder, Descriptor(::openat(folder, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)), Descriptor(), {}, name};
			if (found.staging < 0 || ::fstat(found.staging, &dir) != 0)
				return std::nullopt;
			found.id = idOf(dir);
			// One without a mark is a user's, or is being made; one whose mark has another name staging folders take
			// was renamed since it was made (by whoever may write the folder), and keeps that name within.
			if (::fstatat(found.staging, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0)
			{
				found.made = markOfRenamed(found.staging);
				if (found.made.empty() || ::fstatat(found.staging, found.made.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0)
					return std::nullopt;
			}
			found.mark = Descriptor(::openat(found.staging, found.made.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
			if (found.mark < 0)
				return notOne("its mark cannot be opened (" + systemError(errno) + ")");
			// Its owner holds the lock while it lives, from before the mark has its name.
			if (::flock(found.mark, LOCK_EX | LOCK_NB) != 0)
			{
				if (busy)
					*busy = true;
				return std::nullopt;
			}
			// Looked at again under the lock: a run that removed the folder meanwhile has left nothing to judge.
			if (!isAt(folder, name.c_str(), found.id.device, found.id.inode) || ::fstatat(found.staging, found.made.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 ||
			    ::fstat(found.mark, &mark) != 0 || idOf(named) != idOf(mark))
				return std::nullopt;
			if (!isPrivateStaging(dir))
				return notOne("its folder is not private to its owner");
			if (!isBareMark(mark))
				return notOne("its mark is not an empty private file");
			if (const std::optional<std::string> foreign = foreignContent(found.staging, dir.st_dev))
				return notOne(*foreign);
			return found;
		}

		/// Whether two journals are of one set: they name the same staging folders in the same order.
		bool sameSet(const Journal& a, const Journal& b)
		{
			return a.parts.size() == b.parts.size() &&
			       std::equal(a.parts.begin(), a.parts.end(), b.parts.begin(), [](const JournalPart& x, const JournalPart& y) { return x.stagingId == y.stagingId; });
		}

		bool actsOn(const std::optional<FoundJournal>& found)
		{
			return found && found->journal && found->journal->version >= kFirstVersionActedOn;
		}

		/// Another folder of a set being made whole: its staging folder, where the path the journal recorded still leads
		/// to it and it provably is an abandoned one, and its journal.
		struct Member
		{
			Descriptor folder;
			std::optional<Abandoned> held;
			std::optional<FoundJournal> journal;
			bool found = false; ///< its staging folder is in its folder, under whatever name staging folders take
			/// Neither: its folder, or its staging folder's name there, leads to another now. Where nothing is there, the
			/// part was removed, by a run once that part was whole (its journal gone) or by its user.
			bool replaced = false;
			bool busy = false;  ///< another run holds it now
		};

		/// Where the part's staging folder is in its folder: under the name its journal recorded or, where someone who
		/// may write that folder renamed it since, under another name staging folders take; empty when it is in neither.
		std::string findPart(int folder, const JournalPart& part)
		{
			if (isAt(folder, part.staging.c_str(), part.stagingId.device, part.stagingId.inode))
				return part.staging;
			for (const std::string& name : namesIn(folder))
				if (isStagingName(name) && isAt(folder, name.c_str(), part.stagingId.device, part.stagingId.inode))
					return name;
			return {};
		}

		void reach(const JournalPart& part, Member& m)
		{
			m.folder = Descriptor(::open(part.folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
			struct stat info;
			if (m.folder < 0 || ::fstat(m.folder, &info) != 0 || idOf(info) != part.folderId)
			{
				m.replaced = m.folder >= 0;
				return;
			}
			const std::string name = findPart(m.folder, part);
			if (name.empty())
			{
				m.replaced = ::fstatat(m.folder, part.staging.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0;
				return;
			}
			m.found = true;
			std::string why;
			m.held = takeAbandoned(m.folder, part.folder, name, &why, &m.busy);
			if (!why.empty())
				warnLeft(pathIn(part.folder, name), "it is named like a staging folder of qvhost but " + why);
			// Without its mark, the part was settled and its removal began (its run takes the mark away only then):
			// it is taken for one removed once whole, and goes where that removal was cut short with nothing left.
			const Descriptor staging(
			    m.held || m.busy || !why.empty() ? -1 : ::openat(m.folder, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
			struct stat held, mark;
			if (staging >= 0 && ::fstat(staging, &held) == 0 && idOf(held) == part.stagingId &&
			    ::fstatat(staging, part.staging.c_str(), &mark, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENOENT &&
			    markOfRenamed(staging).empty())
			{
				m.found = false;
				if (namesIn(staging).empty())
					(void)removeMadeFolder(m.folder, name.c_str(), staging, part.stagingId.device, part.stagingId.inode);
			}
			if (m.held && (m.held->id != part.stagingId || m.held->made != part.staging))
				m.held.reset();
			if (m.held)
				m.journal = findJournal(m.held->staging, m.held->made);
		}

		/// Says that the abandoned staging folder, whose set no record lets this run make whole (`why` its record ...),
		/// is left as it is, and what it keeps: its files are those of the two runs that are not in place, so of each
		/// name the older one is the old set's and the newer one the new set's. Said once; again only once it changed,
		/// as the folder remembers in a note of its own what it said last.
		void leaveUnsettled(const Abandoned& a, const std::string& why)
		{
			size_t older = 0, newer = 0;
			for (const std::string& name : namesIn(a.staging))
			{
				struct stat kept, there;
				if (ownsName(a.made, name) || ::fstatat(a.staging, name.c_str(), &kept, AT_SYMLINK_NOFOLLOW) != 0)
					continue;
				const bool isNewer = ::fstatat(a.folder, name.c_str(), &there, AT_SYMLINK_NOFOLLOW) != 0 ||
				                     Filesystem::nanoseconds(kept.st_mtim) > Filesystem::nanoseconds(there.st_mtim);
				++(isNewer ? newer : older);
			}
			const std::string text = fmt::format(
			    "'{0}' is a staging folder of qvhost whose record of moves into place {1}, so it is left as it is: a run was stopped while it "
			    "moved its files into '{2}', whose files may now come from two runs, and that folder keeps the file of the other run of each "
			    "name ({3} older than the one of its name in '{2}', which the stopped run replaced, and {4} newer, which it had still to "
			    "move). To restore the old set, move back into '{2}' each file of that folder that is older than the one of its name "
			    "there; to complete the new set, each that is newer; then remove '{0}'",
			    a.path(), why, a.folderPath, files(older), newer);
			const std::string note = a.made + ".reported";
			const Descriptor last(::openat(a.staging, note.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
			std::string said(text.size() + 1, '\0');
			const ssize_t n = last < 0 ? -1 : ::read(last, said.data(), said.size());
			if (n == ssize_t(text.size()) && said.compare(0, text.size(), text) == 0)
				return;
			warnOnce(text);
			const Descriptor now(::openat(a.staging, note.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600));
			if (now >= 0)
				(void)!::write(now, text.data(), text.size());
		}

		/// The last change of the staging folder held open, which each move into or out of it changes; the latest
		/// time there is where it cannot be read.
		int64_t lastChangeOf(int staging)
		{
			struct stat info;
			return ::fstat(staging, &info) == 0 ? Filesystem::nanoseconds(info.st_ctim) : INT64_MAX;
		}

		std::string landingsName(const std::string& mark)
		{
			return mark + ".landed";
		}

		std::optional<Landings> readLandings(int staging, const std::string& mark)
		{
			const std::optional<std::string> text = readNote(staging, landingsName(mark));
			return text ? parseLandings(*text) : std::nullopt;
		}

		/// Writes the note anew under a name of its own, then gives it its name, each flushed, so that the moves after
		/// it never come before it.
		void writeLandings(int staging, const std::string& mark, const Landings& l)
		{
			const std::string text = landingsText(l);
			const std::string fresh = landingsName(mark) + "-new";
			const Descriptor fd(::openat(staging, fresh.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600));
			if (fd < 0 || ::write(fd, text.data(), text.size()) != ssize_t(text.size()) || flushToDisk(fd) != 0 ||
			    ::renameat(staging, fresh.c_str(), staging, landingsName(mark).c_str()) != 0)
			{
				(void)::unlinkat(staging, fresh.c_str(), 0);
				return;
			}
			(void)flushToDisk(staging);
		}

		/// The note of the abandoned staging folder, made the first time from when the stopped run moved files: the last
		/// change of its deciding journal where that was turned round to undo, else the last change of the staging folder
		/// itself. Noted then, so that what a recovery moves later counts only for the moves it may have made.
		Landings landingsOf(const Abandoned& a, Direction direction, const FoundJournal& deciding)
		{
			if (std::optional<Landings> noted = readLandings(a.staging, a.made))
				return *noted;
			Landings l;
			l.by = direction == Direction::Finish ? lastChangeOf(a.staging) : deciding.changed;
			const Descriptor now(
			    ::openat(a.staging, landingsName(a.made).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
			const std::string value = std::to_string(l.by);
			if (now >= 0)
				(void)!::write(now, value.data(), value.size());
			return l;
		}

		void setLater(Landings& l, const std::string& target, int64_t by)
		{
			l.later.erase(std::remove_if(l.later.begin(), l.later.end(), [&](const auto& m) { return m.first == target; }), l.later.end());
			l.later.emplace_back(target, by);
		}

		/// Until when each file was landed by a run, as settle takes it: the stopped run's moves, and those of a
		/// recovery since, one cut short while it moved (`moving`) by the staging folder's last change `now`.
		SettleTimes timesOf(const Landings& l, int64_t now)
		{
			Landings all = l;
			for (const std::string& target : l.moving)
				setLater(all, target, now);
			SettleTimes times;
			times.landedBy = l.by;
			times.landedLater = all.later;
			return times;
		}

		/// Makes whole the set of the abandoned staging folder from its journal, in every folder of the set the journal
		/// names, the way the set's deciding journal says, under the folders' locks; false when it is left as it is.
		/// A group of files that can be neither finished nor undone, a move that fails, and a part of the set that cannot
		/// be found keep the record of the set (of what is left of it) until the next run.
		bool recover(const Abandoned& a, const FoundJournal& found)
		{
			auto leave = [&](const std::string& why)
			{
				leaveUnsettled(a, why);
				return false;
			};
			if (found.journal && found.journal->version < kFirstVersionActedOn)
				return leave("is of an older qvhost, which could not tell a file changed since");
			if (!actsOn(found))
				return leave("cannot be read");
			const Journal& journal = *found.journal;
			if (journal.parts[journal.self].stagingId != a.id || journal.parts[journal.self].staging != a.made)
				return leave("was written for another folder");
			std::vector<Member> members(journal.parts.size());
			for (size_t i = 0; i < members.size(); ++i)
				if (i != journal.self)
				{
					reach(journal.parts[i], members[i]);
					// Another run is making the set whole now.
					if (members[i].busy)
						return false;
				}
			// The set's first journal decides; it goes last, so where another is left, it is there, unless something
			// other than a run removed it.
			const FoundJournal* deciding = journal.self == 0 ? &found : actsOn(members[0].journal) ? &*members[0].journal : nullptr;
			if (!deciding || !sameSet(*deciding->journal, journal))
				return leave("belongs to a set written into several folders whose deciding record, in '" +
				             pathIn(journal.parts[0].folder, journal.parts[0].staging) + "', " +
				             (members[0].held && members[0].journal ? "cannot be read" : "is gone"));
			const Direction direction = deciding->direction;

			// The folders' parts of the set, each with its own journal; the deciding one first.
			struct Part
			{
				const Abandoned* at;
				const FoundJournal* its;
				SettleTimes times;
				Direction named; ///< its journal's name now
				std::unique_ptr<LandedNote> note;
				/// Whether its journal is of a version that noted no stamps of what its moves landed, which the folder's
				/// note of until when they ran stands for.
				bool unstamped;
				Landings landings;
				int64_t found; ///< the staging folder's last change, as this run found it
			};
			std::vector<Part> parts;
			for (size_t i = 0; i < members.size(); ++i)
			{
				const Abandoned* at = i == journal.self ? &a : members[i].held ? &*members[i].held : nullptr;
				const FoundJournal* its = i == journal.self ? &found : members[i].journal ? &*members[i].journal : nullptr;
				if (at && its && its->journal && its->journal->version >= kFirstVersionActedOn && sameSet(*its->journal, journal))
				{
					Part p{at, its, {}, its->direction, std::make_unique<LandedNote>(at->staging, at->made), false, {}, 0};
					p.unstamped = its->journal->version < kFirstVersionNotingLandings;
					if (p.unstamped)
					{
						// Read before this run changes the folder.
						p.found = lastChangeOf(at->staging);
						p.landings = landingsOf(*at, direction, *deciding);
						p.times = timesOf(p.landings, p.found);
					}
					p.times.landings = p.note.get();
					parts.push_back(std::move(p));
				}
			}
			std::vector<int> folders;
			std::vector<std::string> paths;
			for (const Part& p : parts)
			{
				folders.push_back(p.at->folder);
				paths.push_back(p.at->folderPath);
			}
			// Under the locks the moves take, so that no live run's moves interleave.
			// Only this folder's lock is waited for, which the run's own moves need too: a set that needs the lock of
			// another folder that is held now is left for later at once.
			const FolderLocks locks(folders, paths, a.folder);
			if (const std::optional<FolderLocks::Failure>& busy = locks.failure())
			{
				QV_LOG_WARN(kCategory,
				            "a run was stopped before all its files had moved into '{}', and its set is not made whole now: {}; the next "
				            "run writing into '{}'{} tries again",
				            a.folderPath, busy->reason, a.folderPath,
				            busy->notWaited ? ", or into '" + busy->folder + "'," : std::string());
				return false;
			}
			SignalHold hold;
			// Before any move, each part opens its note of the files this run lands; one of an earlier version notes which
			// of its files this run may land, so that a run after one that cuts this one short knows them for landed by a
			// run, not changed since, and once the moves are made, until when.
			for (Part& p : parts)
			{
				p.note->open();
				if (!p.unstamped)
					continue;
				Landings& l = p.landings;
				const bool cutShort = !l.moving.empty();
				for (const std::string& target : std::exchange(l.moving, {}))
					setLater(l, target, p.found);
				for (const JournalEntry& e : p.its->journal->entries)
					if (!isSameFile(e.fresh, stampAt(p.at->folder, e.target)))
						l.moving.push_back(e.target);
				if (cutShort || !l.moving.empty())
					writeLandings(p.at->staging, p.at->made, l);
			}
			std::vector<Settled> settled(parts.size());
			// The folder and target of a move that failed, with its error.
			std::optional<std::tuple<std::string, std::string, int>> failure;
			for (size_t k = 0; k < parts.size() && !failure; ++k)
			{
				settled[k] = settle(parts[k].at->folder, parts[k].at->staging, parts[k].its->journal->entries, direction, parts[k].times);
				if (direction == Direction::Finish && !settled[k].failed.empty())
					failure.emplace(parts[k].at->folderPath, settled[k].failed.front().first, settled[k].failed.front().second);
			}
			// A set that cannot be finished is undone, as a run undoes its set when a move fails: the deciding journal is
			// turned round first, so that a run cut short meanwhile undoes it too. What this run landed a moment ago is
			// known as it landed by its note.
			std::string failed;
			if (failure)
			{
				const auto& [at, target, code] = *failure;
				failed = "'" + pathIn(at, target) + "' cannot be replaced (" + moveError(code) + ")";
				for (Part& p : parts)
					if (turnJournal(p.at->staging, p.at->made, Direction::Undo) == 0)
						p.named = Direction::Undo;
				for (size_t k = 0; k < parts.size(); ++k)
					settled[k] = settle(parts[k].at->folder, parts[k].at->staging, parts[k].its->journal->entries, Direction::Undo,
					                    parts[k].times, false);
			}

			for (Part& p : parts)
			{
				Landings& l = p.landings;
				if (l.moving.empty())
					continue;
				const int64_t by = lastChangeOf(p.at->staging);
				for (const std::string& target : std::exchange(l.moving, {}))
					setLater(l, target, by);
				writeLandings(p.at->staging, p.at->made, l);
			}

			bool whole = true;
			size_t putBack = 0;
			for (size_t k = 0; k < parts.size(); ++k)
			{
				const std::string& at = parts[k].at->folderPath;
				// The move that failed is named once, in the warning that says so.
				Settled said = settled[k];
				if (failure && std::get<0>(*failure) == at)
					said.changed.erase(std::remove(said.changed.begin(), said.changed.end(), std::get<1>(*failure)), said.changed.end());
				warnLeftAlone(at, parts[k].at->path(), said, failed);
				whole = whole && settled[k].unresolved.empty();
				for (const auto& [target, code] : settled[k].failed)
				{
					whole = false;
					QV_LOG_WARN(kCategory, "'{}' cannot be put back as it was before a run was stopped ({}); '{}' keeps the record of its set, and "
					                       "the next run writing into '{}' tries again",
					            pathIn(at, target), moveError(code), parts[k].at->path(), at);
				}
				putBack += settled[k].undone;
				// This run changes files it was not asked to write: say so.
				const size_t finished = settled[k].finished, undone = settled[k].undone;
				if (!failure && finished)
					QV_LOG_WARN(kCategory, "a run was stopped before all its files had moved into '{}'; {} more {} moved now, to make its set whole",
					            at, finished, finished == 1 ? "is" : "are");
				if (!failure && undone && direction == Direction::Undo)
					QV_LOG_WARN(kCategory,
					            "a run was stopped before all the files it had replaced in '{}' were back; {} more {} put back now, "
					            "to make the old set whole",
					            at, undone, undone == 1 ? "is" : "are");
			}
			if (failure)
				QV_LOG_WARN(kCategory,
				            "a run was stopped before all its files had moved into '{}', and its set cannot be finished: {}; {} of the set "
				            "{} put back{}",
				            std::get<0>(*failure), failed, files(putBack), putBack == 1 ? "is" : "are",
				            whole && std::all_of(settled.begin(), settled.end(), [](const Settled& s) { return s.changed.empty(); })
				                ? ", so the old set is whole"
				                : "");
			// A part that is not here is named; the record stays for the run that finds it.
			for (size_t i = 0; i < members.size(); ++i)
				if (i != journal.self && members[i].replaced)
				{
					whole = false;
					const JournalPart& part = journal.parts[i];
					QV_LOG_WARN(kCategory,
					            "'{}', which holds the part of a stopped run's set that goes into '{}', cannot be found (it was renamed or removed, and "
					            "its name leads to another now); that part is not made whole, and '{}' keeps the record of the set until it is found",
					            pathIn(part.folder, part.staging), part.folder, a.path());
				}
				else if (i != journal.self && members[i].found && !members[i].held)
					whole = false; // named where it was found
			if (locks.flush() != 0)
				return false;
			auto recordOf = [](const std::vector<JournalEntry>& entries)
			{
				std::vector<Recorded> recorded;
				for (const JournalEntry& e : entries)
					recorded.push_back({e.staged, e.fresh, e.old, e.kept});
				return recorded;
			};
			auto keptOf = [](const Settled& s)
			{
				std::vector<std::string> keep;
				for (const auto& [target, where] : s.kept)
					keep.push_back(where);
				return keep;
			};
			if (!whole)
			{
				// Only what is still to settle stays on record, with what is kept of it: a group made whole is never
				// looked at again, and what it left in the staging folder goes now, as its record says.
				for (size_t k = 0; k < parts.size(); ++k)
				{
					Journal rest = *parts[k].its->journal;
					rest.entries.clear();
					std::vector<JournalEntry> done;
					for (const JournalEntry& e : parts[k].its->journal->entries)
					{
						auto is = [&](const auto& list)
						{ return std::any_of(list.begin(), list.end(), [&](const auto& f) { return f.first == e.target; }); };
						const bool open = std::any_of(settled[k].unresolved.begin(), settled[k].unresolved.end(),
						                              [&](const Unresolved& u) {
							                              return std::any_of(u.members.begin(), u.members.end(),
							                                                 [&](const auto& m) { return m.target == e.target; });
						                              }) ||
						                  is(settled[k].failed) || is(settled[k].kept);
						(open ? rest.entries : done).push_back(e);
					}
					if (rest.entries.size() != parts[k].its->journal->entries.size() &&
					    writeJournal(parts[k].at->staging, parts[k].at->made, rest, parts[k].named) == 0)
						removeRecorded(parts[k].at->staging, recordOf(done), {});
				}
				return false;
			}
			// Each part goes as its record says, the deciding one last: only what the stopped run made or replaced, known
			// by identity, but what a group undone could not put back, which is kept with its folder. Anything else is
			// left, and named.
			bool gone = true;
			for (size_t k = parts.size(); k-- > 0;)
			{
				const Abandoned& at = *parts[k].at;
				const LeftBehind left = removeAsRecorded(at.folder, at.name, at.staging, at.made, at.id,
				                                         recordOf(parts[k].its->journal->entries), keptOf(settled[k]));
				gone = gone && left.gone;
				if (!left.unknown.empty())
					warnLeftWith(at.path(), left.unknown, "the stopped run");
			}
			// A part without a journal of the set (none written yet, or removed once that part was whole) holds only
			// what its run wrote.
			for (size_t i = 0; i < members.size(); ++i)
				if (members[i].held && std::none_of(parts.begin(), parts.end(), [&](const Part& p) { return p.at == &*members[i].held; }))
					members[i].held->remove();
			return gone;
		}

		/// How long a staging folder may stay without its mark while a live run makes it (microseconds, unless the
		/// run is stopped there); one older is what a run killed meanwhile left.
		constexpr time_t kUnmadeSeconds = 5;

		/// Removes a staging folder that a run was killed in while making it: private to this user, holding nothing
		/// or only the mark as it is made (unnamed, bare, locked by no run), and unchanged for kUnmadeSeconds; or one
		/// that a removal was cut short in once its mark went (isGoing), holding nothing, at once. Nothing else lies in
		/// it, so nothing of anyone's goes with it.
		bool removeUnmade(int folder, const std::string& name)
		{
			struct stat dir;
			if (::fstatat(folder, name.c_str(), &dir, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(dir.st_mode) || dir.st_uid != ::geteuid() ||
			    (dir.st_mode & 0077) != 0)
				return false;
			// A removal cut short once the mark went leaves it marked so: it goes at once.
			struct timespec now;
			if (!isGoing(dir) && (::clock_gettime(CLOCK_REALTIME, &now) != 0 || now.tv_sec - dir.st_ctim.tv_sec < kUnmadeSeconds))
				return false;
			const Descriptor held(::openat(folder, name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
			struct stat info;
			if (held < 0 || ::fstat(held, &info) != 0 || idOf(info) != idOf(dir))
				return false;
			// One still as it is made (readable by its owner at most; earlier runs made it without permissions) holds
			// nothing: no one could write into it.
			if ((info.st_mode & 0377) != 0)
			{
				const Descriptor staging(::openat(folder, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
				if (staging < 0 || ::fstat(staging, &info) != 0 || idOf(info) != idOf(dir))
					return false;
				const std::vector<std::string> names = namesIn(staging);
				if (names.size() > 1 || (names.size() == 1 && (names[0] != kUnnamedMark || isGoing(dir))))
					return false;
				if (!names.empty())
				{
					const Descriptor mark(::openat(staging, kUnnamedMark, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
					if (mark < 0 || ::fstat(mark, &info) != 0 || !isBareMark(info) || ::flock(mark, LOCK_EX | LOCK_NB) != 0 ||
					    ::unlinkat(staging, kUnnamedMark, 0) != 0)
						return false;
				}
			}
			// Only while it is empty, and only the folder looked at.
			return removeMadeFolder(folder, name.c_str(), held, dir.st_dev, dir.st_ino);
		}

		/// Removes the staging folder `name` in the folder held open when it provably is an abandoned one of this
		/// user's runs, its set made whole first; true when it is gone.
		/// `why` says why it is left, where that is worth a warning.
		bool sweep(int folder, const std::string& folderPath, const std::string& name, std::string* why)
		{
			const std::optional<Abandoned> found = takeAbandoned(folder, folderPath, name, why);
			if (!found)
				return why->empty() && removeUnmade(folder, name);
			// One with a journal goes as its record says, once its set is whole; one without holds only what its run wrote.
			if (const std::optional<FoundJournal> journal = findJournal(found->staging, found->made))
				return recover(*found, *journal);
			found->remove();
			struct stat gone;
			return ::fstatat(folder, name.c_str(), &gone, AT_SYMLINK_NOFOLLOW) != 0;
		}
	} // namespace

	/// Names the targets of the folder that settling left alone or put back, and the groups it could settle neither
	/// way, whose other versions the staging folder (at `staging`) keeps; `failed` says why such a group could not be
	/// finished where none of its files changed (a move that failed).
	void warnLeftAlone(const std::string& folder, const std::string& staging, const Settled& settled, const std::string& failed, bool stopped)
	{
		auto in = [&](const std::string& target) { return pathIn(folder, target); };
		auto within = [&](const std::vector<std::string>& targets)
		{
			std::vector<std::string> paths;
			for (const std::string& t : targets)
				paths.push_back(in(t));
			return quotedList(paths);
		};
		for (const std::string& target : settled.changed)
		{
			const auto kept = std::find_if(settled.kept.begin(), settled.kept.end(), [&](const auto& k) { return k.first == target; });
			QV_LOG_WARN(kCategory, "'{}' changed {}; it is left as it is{}", in(target),
			            stopped ? "after a run was stopped while it moved its files into place"
			                    : "while this run moved its files into place",
			            kept == settled.kept.end() ? std::string()
			                                       : ", and the file it replaced is kept in '" + pathIn(staging, kept->second) + "'");
		}
		for (const std::string& target : settled.unsure)
			QV_LOG_WARN(kCategory,
			            "'{}' cannot be told from a file made anew after a run was stopped while it moved its files into place, as its file "
			            "system keeps neither times finer than a second nor generation numbers; it is left as it is",
			            in(target));
		for (const auto& [target, with] : settled.heldBack)
			QV_LOG_WARN(kCategory, "'{}' is left as it is too, as '{}', which goes with it, is", in(target), in(with));
		for (const auto& [target, with] : settled.putBack)
			QV_LOG_WARN(kCategory, "'{}' is put back as it was, as '{}', which goes with it, is left as it is", in(target), in(with));
		for (const Unresolved& u : settled.unresolved)
		{
			std::vector<std::string> targets, versions;
			for (const Unresolved::Member& m : u.members)
			{
				targets.push_back(m.target);
				if (!m.other.empty())
					versions.push_back(std::string(m.landed ? "the old '" : "the new '") + m.target + "'" +
					                   (m.other != m.target ? " as '" + m.other + "'" : std::string()));
			}
			std::vector<std::string> finishing;
			if (!u.unfinished.empty())
				finishing.push_back(within(u.unfinished) + " changed since");
			if (!u.unsure.empty())
				finishing.push_back(within(u.unsure) + " cannot be told from " + (u.unsure.size() == 1 ? "a file" : "files") + " made anew since");
			if (finishing.empty())
				finishing.push_back(failed);
			std::string kept;
			for (const std::string& v : versions)
				kept += (kept.empty() ? "" : ", ") + v;
			QV_LOG_WARN(kCategory,
			            "{} go together but now come from two runs: a run was stopped while it moved them into place, and its set can be "
			            "neither finished, as {}, nor undone, as {} changed since {} moved; '{}' keeps the other version of each ({}) and is "
			            "left until you move into '{}' the ones you want and remove it",
			            within(targets), finishing.size() == 2 ? finishing[0] + ", and " + finishing[1] : finishing[0], within(u.moved),
			            u.moved.size() == 1 ? "it" : "they", staging, kept, folder);
		}
	}

	std::string namedFew(const std::vector<std::string>& items)
	{
		if (items.size() <= kNamedOneByOne)
			return quotedList(items);
		std::string text;
		for (size_t i = 0; i < kNamedOneByOne; ++i)
			text += (i == 0 ? "'" : ", '") + items[i] + "'";
		return text + " and " + std::to_string(items.size() - kNamedOneByOne) + " more";
	}

	int sweepAll(int folder, const std::string& folderPath)
	{
		int removed = 0;
		// The entries left, by why, in the order the reasons came.
		std::vector<std::pair<std::string, std::vector<std::string>>> left;
		for (const std::string& name : namesIn(folder))
		{
			std::string why;
			if (!isStagingName(name))
				continue;
			removed += sweep(folder, folderPath, name, &why) ? 1 : 0;
			if (why.empty())
				continue;
			auto same = std::find_if(left.begin(), left.end(), [&](const auto& l) { return l.first == why; });
			if (same == left.end())
				same = left.insert(left.end(), {why, {}});
			same->second.push_back(pathIn(folderPath, name));
		}
		for (const auto& [why, paths] : left)
		{
			const std::string reason = "it is named like a staging folder of qvhost but " + why;
			if (paths.size() <= kNamedOneByOne)
			{
				for (const std::string& path : paths)
					warnLeft(path, reason);
				continue;
			}
			warnOnce(fmt::format("{} entries of '{}' are left as they are ({}): each is {}", paths.size(), folderPath, namedFew(paths),
			                     reason.substr(std::strlen("it is "))));
		}
		return removed;
	}

	int removeAbandoned(const std::string& folder)
	{
		const Descriptor fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
		return fd < 0 ? 0 : sweepAll(fd, folder);
	}
} // namespace Quorvane::Staging
