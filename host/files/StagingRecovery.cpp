#include "host/files/StagingRecovery.h"

#include "host/core/Log.h"
#include "host/files/Filesystem.h"
#include "host/files/FolderLocks.h"
#include "host/files/SignalHold.h"
#include "host/files/StagingFolder.h"
#include "host/files/StagingJournal.h"

#include <fmt/core.h>

#include <filesystem>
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
			std::string name;
			int folder = -1; ///< the folder it lies in (held by the caller)
			Descriptor staging;
			Descriptor mark;
			FileId id;

			std::string path() const { return pathIn(folderPath, name); }
		};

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
			Abandoned found{folderPath, name, folder, Descriptor(::openat(folder, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)), Descriptor(), {}};
			if (found.staging < 0 || ::fstat(found.staging, &dir) != 0)
				return std::nullopt;
			found.id = idOf(dir);
			// One without a mark is a user's, or is being made.
			if (::fstatat(found.staging, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0)
				return std::nullopt;
			found.mark = Descriptor(::openat(found.staging, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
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
			if (!isAt(folder, name.c_str(), found.id.device, found.id.inode) || ::fstatat(found.staging, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 ||
			    ::fstat(found.mark, &mark) != 0 || idOf(named) != idOf(mark))
				return std::nullopt;
			if ((dir.st_mode & 07777 & ~S_ISGID) != 0700)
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
			return found && found->journal && found->journal->version == kJournalVersion;
		}

		/// Another folder of a set being made whole: its staging folder, where the path the journal recorded still leads
		/// to it and it provably is an abandoned one, and its journal.
		struct Member
		{
			Descriptor folder;
			std::optional<Abandoned> held;
			std::optional<FoundJournal> journal;
			bool busy = false; ///< another run holds it now
		};

		void reach(const JournalPart& part, Member& m)
		{
			m.folder = Descriptor(::open(part.folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
			struct stat info;
			if (m.folder < 0 || ::fstat(m.folder, &info) != 0 || idOf(info) != part.folderId ||
			    !isAt(m.folder, part.staging.c_str(), part.stagingId.device, part.stagingId.inode))
				return;
			std::string why;
			m.held = takeAbandoned(m.folder, part.folder, part.staging, &why, &m.busy);
			if (!why.empty())
				warnLeft(pathIn(part.folder, part.staging), "it is named like a staging folder of qvhost but " + why);
			if (m.held && m.held->id != part.stagingId)
				m.held.reset();
			if (m.held)
				m.journal = findJournal(m.held->staging, part.staging);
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
				if (ownsName(a.name, name) || ::fstatat(a.staging, name.c_str(), &kept, AT_SYMLINK_NOFOLLOW) != 0)
					continue;
				const bool isNewer = ::fstatat(a.folder, name.c_str(), &there, AT_SYMLINK_NOFOLLOW) != 0 ||
				                     std::tie(kept.st_mtim.tv_sec, kept.st_mtim.tv_nsec) > std::tie(there.st_mtim.tv_sec, there.st_mtim.tv_nsec);
				++(isNewer ? newer : older);
			}
			const std::string text = fmt::format(
			    "'{0}' is a staging folder of qvhost whose record of moves into place {1}, so it is left as it is: a run was stopped while it "
			    "moved its files into '{2}', whose files may now come from two runs, and that folder keeps the file of the other run of each "
			    "name ({3} older than the one of its name in '{2}', which the stopped run replaced, and {4} newer, which it had still to "
			    "move). To restore the old set, move back into '{2}' each file of that folder that is older than the one of its name "
			    "there; to complete the new set, each that is newer; then remove '{0}'",
			    a.path(), why, a.folderPath, files(older), newer);
			const std::string note = a.name + ".reported";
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

		/// Makes whole the set of the abandoned staging folder from its journal, in every folder of the set the journal
		/// names, the way the set's deciding journal says, under the folders' locks; false when it is left as it is.
		bool recover(const Abandoned& a, const FoundJournal& found)
		{
			auto leave = [&](const std::string& why)
			{
				leaveUnsettled(a, why);
				return false;
			};
			if (found.journal && found.journal->version != kJournalVersion)
				return leave("is of an older qvhost, which could not tell a file changed since");
			if (!actsOn(found))
				return leave("cannot be read");
			const Journal& journal = *found.journal;
			if (journal.parts[journal.self].stagingId != a.id)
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
			// Every move the stopped run made came before its deciding journal was turned round.
			const int64_t landedBy = direction == Direction::Undo ? deciding->changed : INT64_MAX;

			// The folders' parts of the set, each with its own journal; the deciding one first.
			std::vector<std::pair<const Abandoned*, const FoundJournal*>> parts;
			for (size_t i = 0; i < members.size(); ++i)
				if (i == journal.self)
					parts.emplace_back(&a, &found);
				else if (members[i].held && actsOn(members[i].journal) && sameSet(*members[i].journal->journal, journal))
					parts.emplace_back(&*members[i].held, &*members[i].journal);
			std::vector<int> folders;
			for (const auto& [at, its] : parts)
				folders.push_back(at->folder);
			// Under the locks the moves take, so that no live run's moves interleave.
			const FolderLocks locks(folders);
			SignalHold hold;
			std::vector<Settled> settled(parts.size());
			std::vector<Direction> named; // each journal's name now
			for (const auto& [at, its] : parts)
				named.push_back(its->direction);
			// The folder and target of a move that failed, with its error.
			std::optional<std::tuple<std::string, std::string, int>> failure;
			for (size_t k = 0; k < parts.size() && !failure; ++k)
			{
				settled[k] = settle(parts[k].first->folder, parts[k].first->staging, parts[k].second->journal->entries, direction, landedBy);
				if (direction == Direction::Finish && !settled[k].failed.empty())
					failure.emplace(parts[k].first->folderPath, settled[k].failed.front().first, settled[k].failed.front().second);
			}
			// A set that cannot be finished is undone, as a run undoes its set when a move fails: the deciding journal is
			// turned round first, so that a run cut short meanwhile undoes it too.
			if (failure)
			{
				for (size_t k = 0; k < parts.size(); ++k)
					if (turnJournal(parts[k].first->staging, parts[k].first->name, Direction::Undo) == 0)
						named[k] = Direction::Undo;
				for (size_t k = 0; k < parts.size(); ++k)
					settled[k] = settle(parts[k].first->folder, parts[k].first->staging, parts[k].second->journal->entries, Direction::Undo);
			}

			bool whole = true;
			size_t putBack = 0;
			for (size_t k = 0; k < parts.size(); ++k)
			{
				const std::string& at = parts[k].first->folderPath;
				warnLeftAlone(at, settled[k]);
				for (const auto& [target, code] : settled[k].failed)
				{
					whole = false;
					QV_LOG_WARN(kCategory, "'{}' cannot be put back as it was before a run was stopped ({}); '{}' keeps the record of its set, and "
					                       "the next run writing into '{}' tries again",
					            pathIn(at, target), systemError(code), parts[k].first->path(), at);
				}
				const size_t made = settled[k].made;
				putBack += made;
				// This run changes files it was not asked to write: say so.
				if (!failure && made && direction == Direction::Finish)
					QV_LOG_WARN(kCategory, "a run was stopped before all its files had moved into '{}'; {} more {} moved now, to make its set whole",
					            at, made, made == 1 ? "is" : "are");
				else if (!failure && made)
					QV_LOG_WARN(kCategory,
					            "a run was stopped before all the files it had replaced in '{}' were back; {} more {} put back now, "
					            "to make the old set whole",
					            at, made, made == 1 ? "is" : "are");
			}
			if (failure)
			{
				const auto& [at, target, code] = *failure;
				QV_LOG_WARN(kCategory,
				            "a run was stopped before all its files had moved into '{}', and its set cannot be finished: '{}' cannot be replaced ({}); "
				            "{} of the set {} put back{}",
				            at, pathIn(at, target), systemError(code), files(putBack), putBack == 1 ? "is" : "are", whole ? ", so the old set is whole" : "");
			}
			if (!whole || locks.flush() != 0)
				return false;
			// The deciding journal last.
			for (size_t k = parts.size(); k-- > 0;)
				if (::unlinkat(parts[k].first->staging, journalName(parts[k].first->name, named[k]).c_str(), 0) != 0)
					return false;
			for (const Member& m : members)
				if (m.held)
					removeStaging(m.held->folder, m.held->staging, m.held->name.c_str(), m.held->id.device, m.held->id.inode);
			return true;
		}

		/// How long a staging folder may stay without its mark while a live run makes it (microseconds, unless the
		/// run is stopped there); one older is what a run killed meanwhile left.
		constexpr time_t kUnmadeSeconds = 5;

		/// Removes a staging folder that a run was killed in while making it: private to this user, holding nothing
		/// or only the mark as it is made (unnamed, bare, locked by no run), and unchanged for kUnmadeSeconds.
		/// Nothing else lies in it, so nothing of anyone's goes with it.
		bool removeUnmade(int folder, const std::string& name)
		{
			struct stat dir;
			if (::fstatat(folder, name.c_str(), &dir, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(dir.st_mode) || dir.st_uid != ::geteuid() ||
			    (dir.st_mode & 0077) != 0)
				return false;
			struct timespec now;
			if (::clock_gettime(CLOCK_REALTIME, &now) != 0 || now.tv_sec - dir.st_ctim.tv_sec < kUnmadeSeconds)
				return false;
			const Descriptor staging(::openat(folder, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
			struct stat held;
			if (staging < 0 || ::fstat(staging, &held) != 0 || idOf(held) != idOf(dir))
				return false;
			const std::vector<std::string> names = namesIn(staging);
			if (names.size() > 1 || (names.size() == 1 && names[0] != kUnnamedMark))
				return false;
			if (!names.empty())
			{
				const Descriptor mark(::openat(staging, kUnnamedMark, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
				struct stat info;
				if (mark < 0 || ::fstat(mark, &info) != 0 || !isBareMark(info) || ::flock(mark, LOCK_EX | LOCK_NB) != 0 ||
				    ::unlinkat(staging, kUnnamedMark, 0) != 0)
					return false;
			}
			// Only while it is empty, and only the folder looked at.
			return isAt(folder, name.c_str(), held.st_dev, held.st_ino) && ::unlinkat(folder, name.c_str(), AT_REMOVEDIR) == 0;
		}

		/// Removes the staging folder `name` in the folder held open when it provably is an abandoned one of this
		/// user's runs, its set made whole first; true when it is gone.
		bool sweep(int folder, const std::string& folderPath, const std::string& name)
		{
			std::string why;
			const std::optional<Abandoned> found = takeAbandoned(folder, folderPath, name, &why);
			if (!found)
			{
				if (!why.empty())
					warnLeft(pathIn(folderPath, name), "it is named like a staging folder of qvhost but " + why);
				return why.empty() && removeUnmade(folder, name);
			}
			if (const std::optional<FoundJournal> journal = findJournal(found->staging, name))
				if (!recover(*found, *journal))
					return false;
			removeStaging(folder, found->staging, name.c_str(), found->id.device, found->id.inode);
			struct stat gone;
			return ::fstatat(folder, name.c_str(), &gone, AT_SYMLINK_NOFOLLOW) != 0;
		}
	} // namespace

	void warnLeftAlone(const std::string& folder, const Settled& settled)
	{
		for (const std::string& target : settled.changed)
			QV_LOG_WARN(kCategory, "'{}' changed after a run was stopped while it moved its files into place; it is left as it is",
			            (fs::path(folder) / target).string());
		for (const auto& [target, with] : settled.heldBack)
			QV_LOG_WARN(kCategory, "'{}' is left as it is too, as '{}', which goes with it, is", (fs::path(folder) / target).string(),
			            (fs::path(folder) / with).string());
	}

	int sweepAll(int folder, const std::string& folderPath)
	{
		int removed = 0;
		for (const std::string& name : namesIn(folder))
			if (isStagingName(name))
				removed += sweep(folder, folderPath, name) ? 1 : 0;
		return removed;
	}

	int removeAbandoned(const std::string& folder)
	{
		const Descriptor fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
		return fd < 0 ? 0 : sweepAll(fd, folder);
	}
} // namespace Quorvane::Staging
