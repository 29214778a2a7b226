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
#include <mutex>
#include <set>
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

		/// Seconds from the environment variable: a number from 0 up, or `fallback` (said once a process) for anything else.
		double secondsFrom(const char* variable, double fallback)
		{
			const char* value = std::getenv(variable);
			if (!value || !*value)
				return fallback;
			char* end = nullptr;
			const double seconds = std::strtod(value, &end);
			if (end != value && *end == '\0' && std::isfinite(seconds) && seconds >= 0)
				return seconds;
			static std::mutex mutex;
			static std::set<std::string> said;
			std::lock_guard<std::mutex> hold(mutex);
			if (said.insert(std::string(variable) + "=" + value).second)
				QV_LOG_WARN("Core.Staging", "{} is '{}', not a number of seconds from 0 up; {:g} is taken", variable, value, fallback);
			return fallback;
		}

		/// What the process has waited for locks so far, in all: the bound counts the run's waits together, and the
		/// notice is given once.
		struct Waits
		{
			std::mutex mutex;
			double waited = 0;
			bool noticed = false;
		};
		Waits& waits()
		{
			static Waits w;
			return w;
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

		/// Why the regular file at the lock's name cannot be a lock file: one with another name (a hard link to a file
		/// kept elsewhere), or one holding data. `lockOf` begins the reason; nothing where it can be one.
		std::optional<FolderLocks::Failure> notALockFile(const struct stat& file, const std::string& lockOf)
		{
			if (file.st_nlink > 1)
				return FolderLocks::Failure{
				    fmt::format("{}is a file of user {} that has {} names (a hard link), which a lock file never has, so it "
				                "is left as it is",
				                lockOf, userName(file.st_uid), file.st_nlink),
				    "remove that name, which leaves the file under its other names"};
			if (file.st_size > 0)
				return FolderLocks::Failure{
				    fmt::format("{}is a file of user {} that holds {} bytes, which a lock file never does, so it is left as "
				                "it is",
				                lockOf, userName(file.st_uid), file.st_size),
				    "move it where it belongs"};
			return std::nullopt;
		}

		/// Whether a file made in the folder takes the mode it is given, so that a lock file made anew would be open to
		/// no more than lockMode: tried on a file without a name, which no one else sees and which goes when closed.
		/// Where no such file can be made, nothing tells, and the answer is no.
		bool keepsModes(int folder)
		{
			const Descriptor probe(::openat(folder, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600));
			struct stat made;
			return probe >= 0 && ::fchmod(probe, 0600) == 0 && ::fstat(probe, &made) == 0 && (made.st_mode & 07777) == 0600;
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
				const std::string lockOf =
				    "'" + where + "', the file that runs writing into '" + f.path + "' lock while they move their files, ";
				if (!S_ISREG(seen.st_mode))
				{
					failure = FolderLocks::Failure{lockOf + "is " + kindOf(seen.st_mode), "remove it"};
					return Attempt::Refused;
				}
				// No lock file has another name, nor holds data: such a file is someone's, put at the name, and is left
				// as it is.
				if (const std::optional<FolderLocks::Failure> foreign = notALockFile(seen, lockOf))
				{
					failure = foreign;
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
			// What was opened is what was looked at (a file put at the name in between is looked at anew).
			if (!made && (idOf(info) != idOf(seen) || notALockFile(info, {})))
				return Attempt::Again;
			// One that someone who may not write the folder could open (left from when the folder was open to more, or
			// put there) is used as it is while no one holds it; held, it is taken away and made anew, so that no one
			// waits on a lock a reader may hold. Only the lock file this run made is given its mode: a file at the name
			// may be any file of this user's that another put there. Where the file system keeps no modes, every lock
			// file is as open, and the holder is waited for.
			const bool wide = !(info.st_nlink == 1 && (info.st_mode & 07777 & ~lockMode(folder, info.st_gid)) == 0 && !hasAccessList(lock));
			if (lockExclusive(lock, LOCK_EX | LOCK_NB) != 0)
			{
				if (errno != EWOULDBLOCK)
				{
					if (made)
						(void)::unlinkat(f.fd, kLockName, 0);
					return Attempt::Unlocked;
				}
				if (!wide || made || (info.st_uid == ::geteuid() && !keepsModes(f.fd)))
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

	FolderLocks::FolderLocks(const std::vector<int>& folders, const std::vector<std::string>& paths, std::optional<int> waitsFor)
	{
		struct stat waited;
		const bool onlyOne = waitsFor && ::fstat(*waitsFor, &waited) == 0;
		for (size_t i = 0; i < folders.size(); ++i)
		{
			Descriptor fd(::openat(folders[i], ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
			struct stat info;
			if (fd >= 0 && ::fstat(fd, &info) == 0 &&
			    std::none_of(m_folders.begin(), m_folders.end(), [&](const Folder& f) { return f.id == idOf(info); }))
			{
				m_folders.push_back({idOf(info), std::move(fd), i < paths.size() ? paths[i] : std::string("."), Descriptor(), {}});
				m_folders.back().waits = !onlyOne || idOf(info) == idOf(waited);
			}
		}
		std::sort(m_folders.begin(), m_folders.end(),
		          [](const Folder& a, const Folder& b) { return std::tie(a.id.device, a.id.inode) < std::tie(b.id.device, b.id.inode); });

		const double bound = secondsFrom("QUORVANE_LOCK_WAIT", 600), notice = secondsFrom("QUORVANE_LOCK_NOTICE", 2);
		for (Folder& f : m_folders)
		{
			int changes = 0;
			auto pause = std::chrono::milliseconds(2);
			// What the run waited before this lock, and since when it waits for it.
			double before = 0;
			{
				std::lock_guard<std::mutex> hold(waits().mutex);
				before = waits().waited;
			}
			const Clock::time_point start = Clock::now();
			bool waiting = false; // whether another held it at a try, which counts the time against the bound
			auto waitEnds = [&]
			{
				std::lock_guard<std::mutex> hold(waits().mutex);
				if (waiting)
					waits().waited += Seconds(Clock::now() - start).count();
			};
			for (;;)
			{
				std::optional<uid_t> owner;
				const Attempt attempt = tryLock(f, owner, m_failure);
				if (attempt == Attempt::Held || attempt == Attempt::Unlocked)
					break;
				if (attempt == Attempt::Refused)
				{
					waitEnds();
					release();
					return;
				}
				// Taken anew at once, unless it keeps changing (another run making and removing it in turn).
				if (attempt == Attempt::Again && ++changes < 100)
					continue;
				const std::string lock = pathIn(f.path, kLockName);
				const std::string whose =
				    owner ? fmt::format(", a file of user {} that this user may not open,", userName(*owner)) : std::string();
				if (!f.waits)
				{
					m_failure = Failure{fmt::format("another run writing into '{}' holds its lock '{}'{}", f.path, lock,
					                                owner ? whose.substr(0, whose.size() - 1) : std::string()),
					                    {},
					                    true,
					                    f.path};
					waitEnds();
					release();
					return;
				}
				waiting = true;
				const double waited = before + Seconds(Clock::now() - start).count();
				{
					std::lock_guard<std::mutex> hold(waits().mutex);
					if (!waits().noticed && waited >= notice)
					{
						QV_LOG_WARN("Core.Staging", "waiting for another run writing into '{}' … (for up to {:g} seconds)", f.path, bound);
						waits().noticed = true;
					}
				}
				if (waited >= bound)
				{
					// Where earlier waits of the run took part of the bound, what was left of it is what this lock had.
					const std::string held =
					    before > 0
					        ? fmt::format(
					              "for the rest of the {:g} seconds a run waits in all (QUORVANE_LOCK_WAIT), which its earlier waits "
					              "had taken",
					              bound)
					        : fmt::format("for {:g} seconds, as long as a run waits (QUORVANE_LOCK_WAIT)", bound);
					m_failure =
					    Failure{fmt::format("another run writing into '{}' has held its lock '{}'{} {}", f.path, lock, whose, held),
					            owner ? "run this again once that run has ended, or, where no run of that user writes there, have '" +
					                        lock + "' removed"
					                  : "run this again once that run has ended"};
					waitEnds();
					release();
					return;
				}
				std::this_thread::sleep_for(std::min<Seconds>(pause, Seconds(bound - waited)));
				pause = std::min(pause * 2, std::chrono::milliseconds(100));
			}
			waitEnds();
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
