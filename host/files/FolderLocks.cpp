#include "host/files/FolderLocks.h"

#include "host/core/Log.h"
#include "host/files/Filesystem.h"
#include "host/files/SignalHold.h"
#include "host/files/StagingJournal.h"
#include "host/files/TargetChecks.h"

#include <fmt/core.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <thread>
#include <tuple>
#include <utility>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace Quorvane::Staging
{
	namespace
	{
		using Clock = std::chrono::steady_clock;
		using Seconds = std::chrono::duration<double>;

		/// Seconds from the environment variable: a number from 0 up, or `fallback` (said once) for anything else.
		double secondsFrom(const char* variable, double fallback)
		{
			const char* value = std::getenv(variable);
			if (!value || !*value)
				return fallback;
			char* end = nullptr;
			const double seconds = std::strtod(value, &end);
			if (end != value && *end == '\0' && std::isfinite(seconds) && seconds >= 0)
				return seconds;
			QV_LOG_WARN("Core.Staging", "{} is '{}', not a number of seconds from 0 up; {:g} is taken", variable, value, fallback);
			return fallback;
		}

		/// The permission bits a lock file of the folder may have: open to no one who may not write the folder, so that
		/// no one else can hold it (a group only where the file is of the folder's group).
		mode_t lockMode(const struct stat& folder, gid_t group)
		{
			if (folder.st_mode & S_IWOTH)
				return 0666;
			return (folder.st_mode & S_IWGRP) && group == folder.st_gid ? 0660 : 0600;
		}

		bool hasAccessList(int fd)
		{
			return ::fgetxattr(fd, "system.posix_acl_access", nullptr, 0) >= 0;
		}

		/// Gives the lock file this run made the group and mode of lockMode, and no access list one of the folder's
		/// default access lists gave it.
		void shape(int fd, const struct stat& folder)
		{
			struct stat made;
			if ((folder.st_mode & S_IWGRP) && ::fstat(fd, &made) == 0 && made.st_gid != folder.st_gid)
				(void)::fchown(fd, static_cast<uid_t>(-1), folder.st_gid); // where the user is of that group
			(void)::fremovexattr(fd, "system.posix_acl_access");
			if (::fstat(fd, &made) == 0)
				(void)::fchmod(fd, lockMode(folder, made.st_gid));
		}

		/// "a folder", "a link", ...: what is at the lock's name instead of a file.
		const char* kindOf(mode_t mode)
		{
			return S_ISDIR(mode) ? "a folder" : S_ISLNK(mode) ? "a link" : S_ISFIFO(mode) ? "a named pipe (FIFO)" : "no regular file";
		}

		enum class Attempt
		{
			Held,     ///< this run holds the lock
			Busy,     ///< another holds it
			Again,    ///< it changed meanwhile: try again at once
			Unlocked, ///< the folder takes no lock: the moves run without one
			Refused,  ///< something that is no lock of a run's is in its place
		};
	} // namespace

	int lockExclusive(int fd, int how)
	{
		int result;
		do
			result = ::flock(fd, how);
		while (result != 0 && errno == EINTR);
		return result;
	}

	namespace
	{
		/// One try to take the lock of the folder, without waiting. `owner` learns whose file it is where this user
		/// may not open it; `failure` why a refusal is one.
		Attempt tryLock(FolderLocks::Folder& f, std::optional<uid_t>& owner, std::optional<FolderLocks::Failure>& failure)
		{
			const std::string where = pathIn(f.path, kLockName);
			struct stat folder, seen, info;
			if (::fstat(f.fd, &folder) != 0)
				return Attempt::Unlocked;
			Descriptor lock;
			bool made = false;
			if (::fstatat(f.fd, kLockName, &seen, AT_SYMLINK_NOFOLLOW) != 0)
			{
				if (errno != ENOENT)
					return Attempt::Unlocked;
				lock = Descriptor(::openat(f.fd, kLockName, O_RDONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600));
				// A folder that takes no new file (read-only, full, or not this user's to write) fails the moves itself.
				if (lock < 0)
					return errno == EEXIST ? Attempt::Again : Attempt::Unlocked;
				made = true;
				shape(lock, folder);
			}
			else
			{
				if (!S_ISREG(seen.st_mode))
				{
					failure = FolderLocks::Failure{"'" + where + "', the file that runs writing into '" + f.path +
					                                   "' lock while they move their files, is " + kindOf(seen.st_mode),
					                               "remove it"};
					return Attempt::Refused;
				}
				lock = Descriptor(::openat(f.fd, kLockName, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
				if (lock < 0 && errno == EACCES)
				{
					owner = seen.st_uid;
					return Attempt::Busy;
				}
				if (lock < 0)
					return errno == ENOENT || errno == ELOOP ? Attempt::Again : Attempt::Unlocked;
			}
			if (::fstat(lock, &info) != 0 || !S_ISREG(info.st_mode))
				return Attempt::Again;
			// One that someone who may not write the folder could open (left from when the folder was open to more, or
			// put there) is narrowed where it is this user's, and where another holds it, taken away and made anew: no
			// one waits on a lock a reader may hold. Where the file system keeps no modes (this user's file stays as open
			// as it was), every lock file is so, and the holder is waited for.
			const auto fits = [&]
			{ return info.st_nlink == 1 && (info.st_mode & 07777 & ~lockMode(folder, info.st_gid)) == 0 && !hasAccessList(lock); };
			bool wide = !fits(), narrowed = false;
			if (wide && !made && info.st_uid == ::geteuid())
			{
				shape(lock, folder);
				narrowed = ::fstat(lock, &info) == 0 && fits();
			}
			if (lockExclusive(lock, LOCK_EX | LOCK_NB) != 0)
			{
				if (errno != EWOULDBLOCK)
				{
					if (made)
						(void)::unlinkat(f.fd, kLockName, 0);
					return Attempt::Unlocked;
				}
				if (!wide || (info.st_uid == ::geteuid() && !narrowed) || made)
					return Attempt::Busy;
				if (isAt(f.fd, kLockName, uint64_t(info.st_dev), uint64_t(info.st_ino)) && ::unlinkat(f.fd, kLockName, 0) != 0)
				{
					failure = FolderLocks::Failure{
					    fmt::format("'{}', the file that runs writing into '{}' lock while they move their files, may be "
					                "opened by users who may not write '{}' (its mode is {:04o}{}), and it cannot be "
					                "removed ({})",
					                where, f.path, f.path, info.st_mode & 07777, hasAccessList(lock) ? ", with an access list" : "",
					                Filesystem::systemError(errno)),
					    "have its owner, user " + userName(info.st_uid) + ", remove it"};
					return Attempt::Refused;
				}
				return Attempt::Again;
			}
			// The run that held it removes it before it lets it go: one whose name is gone is taken anew.
			if (!isAt(f.fd, kLockName, uint64_t(info.st_dev), uint64_t(info.st_ino)))
				return Attempt::Again;
			f.lock = std::move(lock);
			f.lockId = idOf(info);
			f.slot = registerFolder(f.fd, -1, kLockName, f.lockId);
			return Attempt::Held;
		}
	} // namespace

	FolderLocks::FolderLocks(const std::vector<int>& folders, const std::vector<std::string>& paths)
	{
		for (size_t i = 0; i < folders.size(); ++i)
		{
			Descriptor fd(::openat(folders[i], ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
			struct stat info;
			if (fd >= 0 && ::fstat(fd, &info) == 0 &&
			    std::none_of(m_folders.begin(), m_folders.end(), [&](const Folder& f) { return f.id == idOf(info); }))
				m_folders.push_back({idOf(info), std::move(fd), i < paths.size() ? paths[i] : std::string("."), Descriptor(), {}});
		}
		std::sort(m_folders.begin(), m_folders.end(),
		          [](const Folder& a, const Folder& b) { return std::tie(a.id.device, a.id.inode) < std::tie(b.id.device, b.id.inode); });

		const double bound = secondsFrom("QUORVANE_LOCK_WAIT", 600), notice = secondsFrom("QUORVANE_LOCK_NOTICE", 2);
		const Clock::time_point start = Clock::now();
		for (Folder& f : m_folders)
		{
			bool noticed = false;
			int changes = 0;
			auto pause = std::chrono::milliseconds(2);
			for (;;)
			{
				std::optional<uid_t> owner;
				const Attempt attempt = tryLock(f, owner, m_failure);
				if (attempt == Attempt::Held || attempt == Attempt::Unlocked)
					break;
				if (attempt == Attempt::Refused)
				{
					release();
					return;
				}
				// Taken anew at once, unless it keeps changing (another run making and removing it in turn).
				if (attempt == Attempt::Again && ++changes < 100)
					continue;
				const double waited = Seconds(Clock::now() - start).count();
				if (!noticed && waited >= notice)
				{
					QV_LOG_WARN("Core.Staging", "waiting for another run writing into '{}' … (for up to {:g} seconds)", f.path, bound);
					noticed = true;
				}
				if (waited >= bound)
				{
					const std::string lock = pathIn(f.path, kLockName);
					m_failure =
					    owner
					        ? Failure{fmt::format("another run writing into '{}' has held its lock '{}', a file of user {} that this user "
					                              "may not open, for {:g} seconds, as long as a run waits (QUORVANE_LOCK_WAIT)",
					                              f.path, lock, userName(*owner), bound),
					                  "run this again once that run has ended, or, where no run of that user writes there, have '" + lock +
					                      "' removed"}
					        : Failure{fmt::format("another run writing into '{}' has held its lock '{}' for {:g} seconds, as long as a "
					                              "run waits (QUORVANE_LOCK_WAIT)",
					                              f.path, lock, bound),
					                  "run this again once that run has ended"};
					release();
					return;
				}
				std::this_thread::sleep_for(std::min<Seconds>(pause, Seconds(bound - waited)));
				pause = std::min(pause * 2, std::chrono::milliseconds(100));
			}
		}
	}

	FolderLocks::~FolderLocks()
	{
		release();
	}

	void FolderLocks::release()
	{
		// Removed while still held, so that no run takes a lock whose name is gone; one run that waits makes it anew.
		for (Folder& f : m_folders)
			if (f.lock >= 0)
			{
				unregisterFolder(std::exchange(f.slot, -1));
				if (isAt(f.fd, kLockName, f.lockId.device, f.lockId.inode))
					(void)::unlinkat(f.fd, kLockName, 0);
				f.lock = Descriptor();
			}
	}

	int FolderLocks::flush() const
	{
		for (const Folder& f : m_folders)
			if (const int code = flushToDisk(f.fd))
				return code;
		return 0;
	}
} // namespace Quorvane::Staging
