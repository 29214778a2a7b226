#include "host/files/StagingFolder.h"

#include "host/core/Log.h"
#include "host/files/Filesystem.h"
#include "host/files/FolderLocks.h"
#include "host/files/SignalHold.h"
#include "host/files/StagingJournal.h"
#include "host/files/StagingRecovery.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <iterator>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

namespace Quorvane::Staging
{
	namespace
	{
		const char* const kPrefix = ".qvhost-";
		constexpr size_t kRandomLength = 6; // as mkdtemp's XXXXXX
		/// The mode a staging folder is made with, until it is given its own.
		constexpr mode_t kMadeMode = 0400;

		/// Removes what lies under the open folder but the entry named `keep`: only system calls, which are safe in
		/// a signal handler (no opendir, which allocates), depth-limited. Entries are read again after removals,
		/// which may move them.
		void removeContents(int dirFd, int depth, const char* keep)
		{
			alignas(dirent64) char buffer[4096];
			for (int pass = 0; pass < 64; ++pass)
			{
				bool removed = false;
				::lseek(dirFd, 0, SEEK_SET);
				for (long n; (n = ::syscall(SYS_getdents64, dirFd, buffer, sizeof(buffer))) > 0;)
					for (long at = 0; at < n;)
					{
						const dirent64* e = reinterpret_cast<const dirent64*>(buffer + at);
						at += e->d_reclen;
						if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0 ||
						    (keep && std::strcmp(e->d_name, keep) == 0))
							continue;
						if (::unlinkat(dirFd, e->d_name, 0) == 0)
						{
							removed = true;
							continue;
						}
						if (depth == 0)
							continue;
						const int sub = ::openat(dirFd, e->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
						if (sub >= 0)
						{
							removeContents(sub, depth - 1, nullptr);
							::close(sub);
						}
						removed = ::unlinkat(dirFd, e->d_name, AT_REMOVEDIR) == 0 || removed;
					}
				if (!removed)
					break;
			}
		}

		/// Whether the staging folder holds a journal: its set is not whole yet, and what it holds is needed.
		/// Async-signal-safe.
		bool holdsJournal(int dirFd, const char* mark)
		{
			char name[64];
			for (const char* suffix : {kFinishSuffix, kUndoSuffix})
			{
				const size_t length = std::strlen(mark), more = std::strlen(suffix);
				if (length + more >= sizeof(name))
					return true;
				std::memcpy(name, mark, length);
				std::memcpy(name + length, suffix, more + 1);
				if (::faccessat(dirFd, name, F_OK, AT_SYMLINK_NOFOLLOW) == 0)
					return true;
			}
			return false;
		}

		/// The mode a staging folder is given before its mark goes: private still, with the sticky bit, which no
		/// staging folder in use has, so that one a removal left without its mark is known for that and goes at once.
		constexpr mode_t kGoingMode = 01700;

		/// Gives the staging folder kGoingMode, its set-group-ID bit kept. Async-signal-safe.
		void markGoing(int staging)
		{
			struct stat info;
			if (::fstat(staging, &info) == 0)
				(void)::fchmod(staging, kGoingMode | (info.st_mode & S_ISGID));
		}

		/// The length of a staging folder's name, and room for it with its end.
		constexpr size_t kNameLength = 8 + kRandomLength;

		/// A fresh staging folder name, as mkdtemp would make it, into `name` (kNameLength + 1 bytes). Async-signal-safe.
		void randomStagingName(char* name)
		{
			static const char letters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
			unsigned char bytes[kRandomLength];
			if (::getrandom(bytes, sizeof bytes, GRND_NONBLOCK) != ssize_t(sizeof bytes))
			{
				struct timespec now = {};
				::clock_gettime(CLOCK_MONOTONIC, &now);
				uint64_t mixed = uint64_t(now.tv_nsec) * 0x9e3779b97f4a7c15ULL ^ uint64_t(::getpid()) << 32 ^ uint64_t(now.tv_sec);
				for (unsigned char& b : bytes)
				{
					mixed = mixed * 6364136223846793005ULL + 1442695040888963407ULL;
					b = static_cast<unsigned char>(mixed >> 56);
				}
			}
			std::memcpy(name, kPrefix, std::strlen(kPrefix));
			for (size_t i = 0; i < kRandomLength; ++i)
				name[std::strlen(kPrefix) + i] = letters[bytes[i] % (sizeof letters - 1)];
			name[kNameLength] = '\0';
		}

		std::string randomStagingName()
		{
			char name[kNameLength + 1];
			randomStagingName(name);
			return name;
		}

		/// Whether the staging folder held open is gone (removed from every folder). Async-signal-safe.
		bool isGone(int staging)
		{
			struct stat info;
			return ::fstat(staging, &info) == 0 && info.st_nlink == 0;
		}
	} // namespace

	bool isStagingName(const std::string& name)
	{
		const size_t prefix = std::strlen(kPrefix);
		return name.size() == prefix + kRandomLength && name.compare(0, prefix, kPrefix) == 0 &&
		       std::all_of(name.begin() + prefix, name.end(), [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; });
	}

	bool isBareMark(const struct stat& mark)
	{
		return S_ISREG(mark.st_mode) && mark.st_size == 0 && mark.st_uid == ::geteuid() && (mark.st_mode & 07777) == 0600 &&
		       mark.st_nlink == 1;
	}

	bool isPrivateStaging(const struct stat& staging)
	{
		const mode_t mode = staging.st_mode & 07777 & ~S_ISGID;
		return mode == 0700 || mode == kGoingMode;
	}

	bool isGoing(const struct stat& staging)
	{
		return (staging.st_mode & 07777 & ~S_ISGID) == kGoingMode;
	}

	bool removeMadeFolder(int folder, const char* name, int staging, uint64_t device, uint64_t inode)
	{
		// A name checked and then removed may have been given to another empty folder in between: the name is moved
		// first, and only what moved, when it is this folder, is removed. A moment stays between that check and the
		// removal, under a name no one knew before.
		// What leads elsewhere already is not moved at all.
		if (!isAt(folder, name, device, inode))
			return isGone(staging);
		char fresh[kNameLength + 1];
		randomStagingName(fresh);
		if (::renameat2(folder, name, folder, fresh, RENAME_NOREPLACE) != 0)
		{
			// File systems that cannot refuse to replace a name: by the name, while it leads to the folder.
			if (errno == EINVAL && isAt(folder, name, device, inode))
				::unlinkat(folder, name, AT_REMOVEDIR);
			return isGone(staging);
		}
		// What is not it, or what it still holds, goes back under the name.
		if (!isAt(folder, fresh, device, inode) || ::unlinkat(folder, fresh, AT_REMOVEDIR) != 0)
			(void)::renameat2(folder, fresh, folder, name, RENAME_NOREPLACE);
		return isGone(staging);
	}

	void removeStaging(int folder, int staging, const char* name, const char* mark, uint64_t device, uint64_t inode)
	{
		if (staging < 0 || holdsJournal(staging, mark))
			return;
		removeContents(staging, kDepth, mark);
		markGoing(staging);
		::unlinkat(staging, mark, 0);
		removeMadeFolder(folder, name, staging, device, inode);
	}

	void removeRecorded(int staging, const std::vector<Recorded>& recorded, const std::vector<std::string>& keep)
	{
		auto kept = [&](const std::string& name) { return std::find(keep.begin(), keep.end(), name) != keep.end(); };
		for (const Recorded& r : recorded)
		{
			if (!r.kept.empty() && !kept(r.kept) && isSameFile(r.replaced, stampAt(staging, r.kept)))
				(void)::unlinkat(staging, r.kept.c_str(), 0);
			const FileStamp there = stampAt(staging, r.name);
			const bool made = isSameFile(r.made, there), replaced = isSameFile(r.replaced, there);
			if (!(made || (replaced && !kept(r.name))))
				continue;
			const bool folder = there.attributes && S_ISDIR(there.attributes->mode);
			if (made && folder)
			{
				const Descriptor inside(::openat(staging, r.name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
				if (inside >= 0)
					removeContents(inside, kDepth, nullptr);
			}
			// A replaced folder goes only while empty, as it was checked.
			(void)::unlinkat(staging, r.name.c_str(), folder ? AT_REMOVEDIR : 0);
		}
	}

	LeftBehind removeAsRecorded(int folder, const std::string& name, int staging, const std::string& mark, const FileId& id,
	                            const std::vector<Recorded>& recorded, const std::vector<std::string>& keep)
	{
		removeRecorded(staging, recorded, keep);
		// What is left is kept, the staging folder's own, or what no record names.
		LeftBehind left;
		bool keeps = false;
		const std::string keptFolder = keptFolderName(mark);
		// The note of what the moves landed goes with the journal, which may still need it.
		const std::string journals[] = {journalName(mark, Direction::Finish), journalName(mark, Direction::Undo),
		                                unfinishedJournalName(mark), landedNoteName(mark)};
		auto isKept = [&](const std::string& entry)
		{
			return std::find(keep.begin(), keep.end(), entry) != keep.end() &&
			       std::any_of(recorded.begin(), recorded.end(),
			                   [&](const Recorded& r)
			                   { return (r.name == entry || r.kept == entry) && isSameFile(r.replaced, stampAt(staging, entry)); });
		};
		for (const std::string& entry : namesIn(staging))
		{
			struct stat info;
			if (entry == mark || std::find(std::begin(journals), std::end(journals), entry) != std::end(journals) ||
			    ::fstatat(staging, entry.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0)
				continue; // the record and the mark go last
			if (entry == keptFolder && S_ISDIR(info.st_mode))
			{
				const Descriptor inside(::openat(staging, entry.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
				for (const std::string& link : inside < 0 ? std::vector<std::string>() : namesIn(inside))
				{
					const std::string at = entry + "/" + link;
					keeps = keeps || isKept(at);
					if (!isKept(at))
						left.unknown.push_back(at);
				}
				(void)::unlinkat(staging, entry.c_str(), AT_REMOVEDIR);
			}
			else if (isKept(entry))
				keeps = true;
			else if (!ownsName(mark, entry) || S_ISDIR(info.st_mode) || ::unlinkat(staging, entry.c_str(), 0) != 0)
				left.unknown.push_back(entry);
		}
		if (left.unknown.empty() && !keeps)
		{
			for (const std::string& journal : journals)
				(void)::unlinkat(staging, journal.c_str(), 0);
			markGoing(staging);
			(void)::unlinkat(staging, mark.c_str(), 0);
			left.gone = removeMadeFolder(folder, name.c_str(), staging, id.device, id.inode);
			return left;
		}
		// Kept: no run takes it for an abandoned staging folder of its own again, nor acts on its record.
		(void)::unlinkat(staging, mark.c_str(), 0);
		for (const std::string& journal : journals)
			(void)::unlinkat(staging, journal.c_str(), 0);
		return left;
	}

	void warnLeftWith(const std::string& path, const std::vector<std::string>& names, const std::string& whose)
	{
		std::string listed;
		for (const std::string& name : names)
			listed += (listed.empty() ? "'" : ", '") + name + "'";
		const bool one = names.size() == 1;
		QV_LOG_WARN("Core.Staging",
		            "'{}' is left with {}, which {} neither made nor replaced; move {} back where {} belongs, then remove the folder", path,
		            listed, whose, one ? "it" : "them", one ? "it" : "each");
	}

	Area::Area(std::unique_ptr<State> state)
	    : m_state(std::move(state))
	{
	}

	namespace
	{
		/// Says where the staging folder went, where someone renamed it away while the run used it and no message said so.
		void nameRenamedAway(const Area::State& s)
		{
			if (s.named || isGone(s.staging))
				return;
			const std::string now = whereNow(s.staging);
			QV_LOG_WARN("Core.Staging", "'{}', the staging folder of this run, was renamed {}while the run used it; it is left there{}",
			            pathIn(s.folderPath, s.name), now.empty() ? std::string() : "to '" + now + "' ",
			            isEmptyFolder(s.staging) ? ", emptied" : "");
		}

		/// Removes what the staging folder of a run whose moves began holds, as far as it is the run's (removeAsRecorded),
		/// but the replaced files an undo could not put back. Anything else is left and named. A folder whose set is not
		/// whole keeps its journal, and all it holds, for the next run.
		void cleanUpAfterMoves(const Area::State& s)
		{
			if (!s.whole && holdsJournal(s.staging, s.name.c_str()))
				return;
			const LeftBehind left = removeAsRecorded(s.folder, s.name, s.staging, s.name, s.id, s.recorded, s.keep);
			std::vector<std::string> unsaid;
			for (const std::string& entry : left.unknown)
				if (std::find(s.said.begin(), s.said.end(), entry) == s.said.end())
					unsaid.push_back(entry);
			if (!unsaid.empty())
			{
				const std::string now = whereNow(s.staging);
				warnLeftWith(now.empty() ? pathIn(s.folderPath, s.name) : now, unsaid, "this run");
				return;
			}
			if (!left.gone && left.unknown.empty() && s.keep.empty())
				nameRenamedAway(s);
		}
	} // namespace

	Area::~Area()
	{
		// Removed while still registered: a signal meanwhile finishes the removal instead of skipping it.
		State& s = *m_state;
		if (s.moved)
			cleanUpAfterMoves(s);
		else
		{
			removeStaging(s.folder, s.staging, s.name.c_str(), s.name.c_str(), s.id.device, s.id.inode);
			nameRenamedAway(s);
		}
		unregisterFolder(s.slot);
	}

	const std::string& Area::path() const
	{
		return m_state->path;
	}

	std::string Area::madePath() const
	{
		return pathIn(m_state->folderPath, m_state->name);
	}

	bool Area::owns(const std::string& name) const
	{
		return ownsName(m_state->name, name);
	}

	std::unique_ptr<Area> Area::create(const std::string& folder, std::string* why)
	{
		Descriptor fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
		struct stat info;
		if (fd < 0 || ::fstat(fd, &info) != 0)
		{
			const int code = errno;
			if (why)
				*why = std::strerror(code);
			errno = code;
			return nullptr;
		}
		return madeIn(std::move(fd), idOf(info), folder, why);
	}

	std::unique_ptr<Area> Area::create(const HeldFolder& folder, std::string* why)
	{
		Descriptor fd(::fcntl(folder.fd(), F_DUPFD_CLOEXEC, 0));
		if (fd < 0)
		{
			const int code = errno;
			if (why)
				*why = std::strerror(code);
			errno = code;
			return nullptr;
		}
		return madeIn(std::move(fd), folder.id(), folder.path(), why);
	}

	std::unique_ptr<Area> Area::madeIn(Descriptor held, const FileId& heldId, const std::string& folder, std::string* why)
	{
		installSignalHandlers();
		auto s = std::make_unique<State>();
		s->folderPath = folder;
		s->absoluteFolder = Filesystem::Path(folder).makeAbsolute().str();
		s->folder = std::move(held);
		s->folderId = heldId;
		struct stat info;
		auto failed = [&](int code, const std::string& reason = {})
		{
			if (why)
				*why = reason.empty() ? std::string(std::strerror(code)) : reason;
			errno = code;
			return nullptr;
		};
		sweepAll(s->folder, folder);

		// In a set-group-ID folder of a group the user is not of, a change of the staging folder's mode would clear the
		// bit mkdir gave it, and what is made in it would take the user's group instead of the folder's: there it is
		// made with its own permissions, and known by the folder's group and the bit besides.
		struct stat parent;
		const bool asMade =
		    ::fstat(s->folder, &parent) == 0 && (parent.st_mode & S_ISGID) && !Filesystem::modeChangeKeepsGroupBit(parent.st_gid);
		const mode_t madeMode = asMade ? 0700 : kMadeMode;
		// Signals wait while the folder is made, marked and registered, so that none falls in between.
		SignalHold hold;
		for (int attempt = 0;; ++attempt)
		{
			s->name = randomStagingName();
			// Made readable by its owner alone, a mode no folder of the user's in use has: what is then found under the
			// name is known for the one made, whatever someone who may write the folder renamed onto it in between (an
			// empty folder of the user's would pass for it otherwise). Reading is all opening it takes, so that it is
			// given its own permissions through a descriptor, never by a name a link may have been put at.
			if (::mkdirat(s->folder, s->name.c_str(), madeMode) == 0)
				break;
			if (errno != EEXIST || attempt == 100)
				return failed(errno);
		}
		// The folder held is the one made: this user's, as made, and empty. A name swapped in between is left to whoever
		// swapped it, and named; the folder made, renamed away, stays empty.
		const std::string renamedAway = "'" + pathIn(folder, s->name) + "', which this run had just made, was renamed away";
		s->staging = Descriptor(::openat(s->folder, s->name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
		if (s->staging < 0 && errno != ENOENT && errno != ENOTDIR && errno != ELOOP)
			return failed(errno);
		if (s->staging < 0 && errno == ENOENT)
			return failed(EEXIST, renamedAway + ", and is left wherever it was put, empty");
		if (s->staging < 0 || ::fstat(s->staging, &info) != 0 || info.st_uid != ::geteuid() || (info.st_mode & 0777 & ~madeMode) != 0 ||
		    (asMade && (!(info.st_mode & S_ISGID) || info.st_gid != parent.st_gid)) || !isEmptyFolder(s->staging))
			return failed(EEXIST, renamedAway + " and something else was put in its place");
		s->id = idOf(info);
		// Whatever the umask took: a sweep knows a staging folder by it. A set-group-ID folder's staging folder keeps
		// the bit, so that what is made in it takes the group a file made in that folder takes.
		if ((info.st_mode & 07777) != (0700 | (info.st_mode & S_ISGID)) && ::fchmod(s->staging, 0700 | (info.st_mode & S_ISGID)) != 0)
		{
			const int error = errno;
			removeMadeFolder(s->folder, s->name.c_str(), s->staging, s->id.device, s->id.inode);
			return failed(error);
		}

		// The mark is locked under another name and then given its own, so that a sweeping run never finds it
		// unlocked; it holds no bytes, so a full disk still takes it. A file system without locks leaves it
		// unlocked, and then no run ever takes it for abandoned.
		s->mark = Descriptor(::openat(s->staging, kUnnamedMark, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
		int error = errno;
		bool made = s->mark >= 0;
		if (made)
		{
			lockExclusive(s->mark, LOCK_EX);
			(void)::fchmod(s->mark, 0600); // whatever the umask took: a sweep knows a mark by it
			made = ::renameat(s->staging, kUnnamedMark, s->staging, s->name.c_str()) == 0;
			error = made ? 0 : errno;
		}
		if (made && (s->slot = registerFolder(s->folder, s->staging, s->name, s->id)) < 0)
		{
			made = false;
			error = EMFILE;
		}
		if (!made)
		{
			(void)::unlinkat(s->staging, kUnnamedMark, 0);
			removeStaging(s->folder, s->staging, s->name.c_str(), s->name.c_str(), s->id.device, s->id.inode);
			return failed(error);
		}
		// Writers reach the folder through this process' descriptor of it where the system shows one.
		struct stat through;
		const std::string own = pathOf(s->staging);
		s->path = ::stat(own.c_str(), &through) == 0 && idOf(through) == s->id ? own : pathIn(s->folderPath, s->name);
		return std::unique_ptr<Area>(new Area(std::move(s)));
	}
} // namespace Quorvane::Staging
