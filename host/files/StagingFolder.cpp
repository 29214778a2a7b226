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
#include <random>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace Quorvane::Staging
{
	namespace
	{
		const char* const kPrefix = ".qvhost-";
		constexpr size_t kRandomLength = 6; // as mkdtemp's XXXXXX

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

		/// A fresh staging folder name, as mkdtemp would make it.
		std::string randomStagingName()
		{
			static const char letters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
			unsigned char bytes[kRandomLength];
			if (::getrandom(bytes, sizeof bytes, 0) != ssize_t(sizeof bytes))
			{
				std::random_device device;
				for (unsigned char& b : bytes)
					b = static_cast<unsigned char>(device());
			}
			std::string name = kPrefix;
			for (unsigned char b : bytes)
				name += letters[b % (sizeof letters - 1)];
			return name;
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

	void removeStaging(int folder, int staging, const char* name, const char* mark, uint64_t device, uint64_t inode)
	{
		if (staging < 0 || holdsJournal(staging, mark))
			return;
		removeContents(staging, kDepth, mark);
		::unlinkat(staging, mark, 0);
		if (isAt(folder, name, device, inode))
			::unlinkat(folder, name, AT_REMOVEDIR);
	}

	Area::Area(std::unique_ptr<State> state)
	    : m_state(std::move(state))
	{
	}

	namespace
	{
		/// Removes what the staging folder of a run whose moves began holds, as far as it is the run's: its own files,
		/// each file or folder the run made (known by identity, a folder with what it holds), and each file it replaced
		/// (known by identity; a folder only while empty, as it was checked). Anything else is left and named, and the
		/// mark goes all the same, so that no later run takes the folder for an abandoned one of its own. A folder
		/// that still holds its journal is left whole for the next run.
		void cleanUpAfterMoves(const Area::State& s)
		{
			if (holdsJournal(s.staging, s.name.c_str()))
				return;
			std::vector<std::string> left;
			for (const std::string& entry : namesIn(s.staging))
			{
				if (entry == s.name)
					continue; // the mark, last
				struct stat info;
				if (::fstatat(s.staging, entry.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0)
					continue;
				const auto recorded = std::find_if(s.recorded.begin(), s.recorded.end(), [&](const auto& r) { return r.name == entry; });
				const bool own = ownsName(s.name, entry), made = recorded != s.recorded.end() && idOf(info) == recorded->made;
				if (own || made)
				{
					// Second links of replaced files are all a folder of the staging's own holds.
					if (S_ISDIR(info.st_mode))
					{
						const Descriptor inside(::openat(s.staging, entry.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
						if (inside >= 0)
							removeContents(inside, made ? kDepth : 0, nullptr);
					}
				}
				else if (recorded == s.recorded.end() || idOf(info) != recorded->replaced)
				{
					left.push_back(entry);
					continue;
				}
				if (::unlinkat(s.staging, entry.c_str(), S_ISDIR(info.st_mode) ? AT_REMOVEDIR : 0) != 0)
					left.push_back(entry);
			}
			::unlinkat(s.staging, s.name.c_str(), 0);
			if (left.empty())
			{
				if (isAt(s.folder, s.name.c_str(), s.id.device, s.id.inode))
					::unlinkat(s.folder, s.name.c_str(), AT_REMOVEDIR);
				return;
			}
			std::string names;
			for (const std::string& entry : left)
				names += (names.empty() ? "'" : ", '") + entry + "'";
			QV_LOG_WARN("Core.Staging",
			            "'{}' is left with {}, which this run neither made nor replaced: {} put in the way of its moves into '{}'; "
			            "move {} back where {} belongs, then remove the folder",
			            pathIn(s.folderPath, s.name), names, left.size() == 1 ? "it was" : "they were", s.folderPath,
			            left.size() == 1 ? "it" : "them", left.size() == 1 ? "it" : "each");
		}
	} // namespace

	Area::~Area()
	{
		// Removed while still registered: a signal meanwhile finishes the removal instead of skipping it.
		State& s = *m_state;
		if (s.moved)
			cleanUpAfterMoves(s);
		else
			removeStaging(s.folder, s.staging, s.name.c_str(), s.name.c_str(), s.id.device, s.id.inode);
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

	std::unique_ptr<Area> Area::create(const std::string& folder)
	{
		installSignalHandlers();
		auto s = std::make_unique<State>();
		s->folderPath = folder;
		s->absoluteFolder = Filesystem::Path(folder).makeAbsolute().str();
		s->folder = Descriptor(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
		struct stat info;
		if (s->folder < 0 || ::fstat(s->folder, &info) != 0)
			return nullptr;
		s->folderId = idOf(info);
		sweepAll(s->folder, folder);

		// Signals wait while the folder is made, marked and registered, so that none falls in between.
		SignalHold hold;
		for (int attempt = 0;; ++attempt)
		{
			s->name = randomStagingName();
			if (::mkdirat(s->folder, s->name.c_str(), 0700) == 0)
				break;
			if (errno != EEXIST || attempt == 100)
				return nullptr;
		}
		// The folder opened is the one made: this user's and empty. A name swapped in between is left to whoever
		// swapped it; the folder made, renamed away, stays empty.
		s->staging = Descriptor(::openat(s->folder, s->name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
		if (s->staging < 0 || ::fstat(s->staging, &info) != 0 || info.st_uid != ::geteuid() || !isEmptyFolder(s->staging))
		{
			errno = EEXIST;
			return nullptr;
		}
		s->id = idOf(info);
		// Whatever the umask took: a sweep knows a staging folder by it. A set-group-ID folder's staging folder keeps
		// the bit, so that what is made in it takes the group a file made in that folder takes.
		(void)::fchmod(s->staging, 0700 | (info.st_mode & S_ISGID));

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
			errno = error;
			return nullptr;
		}
		// Writers reach the folder through this process' descriptor of it where the system shows one.
		struct stat through;
		const std::string own = pathOf(s->staging);
		s->path = ::stat(own.c_str(), &through) == 0 && idOf(through) == s->id ? own : pathIn(s->folderPath, s->name);
		return std::unique_ptr<Area>(new Area(std::move(s)));
	}
} // namespace Quorvane::Staging
