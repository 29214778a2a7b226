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
#include <cstring>
#include <mutex>
#include <random>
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

		/// Whether no one who may not write the folder can open the lock file: its mode no wider than lockMode, and no
		/// access list.
		bool isNarrow(int fd, const struct stat& info, const struct stat& folder)
		{
			return (info.st_mode & 07777 & ~lockMode(folder, info.st_gid)) == 0 && !hasAccessList(fd);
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

		/// What every lock file a run makes holds, and what tells it from a file someone put at its name.
		constexpr char kLockMark[] = "qvhost lock: runs writing into this folder lock this file while they move their files into place\n";
		constexpr size_t kLockMarkSize = sizeof kLockMark - 1;

		/// The name of the lock file a run makes to put in the place of one that readers could open, which it holds;
		/// only the run that made it may replace a lock, so no two do at once.
		constexpr const char* kNextLockName = ".qvhost.lock.next";

		/// Whether the open file holds the line of a run's lock file, and nothing else.
		bool holdsMark(int fd, const struct stat& info)
		{
			char bytes[kLockMarkSize + 1];
			return info.st_size == off_t(kLockMarkSize) && ::pread(fd, bytes, sizeof bytes, 0) == ssize_t(kLockMarkSize) &&
			       std::memcmp(bytes, kLockMark, kLockMarkSize) == 0;
		}

		bool writeMark(int fd)
		{
			return ::pwrite(fd, kLockMark, kLockMarkSize, 0) == ssize_t(kLockMarkSize);
		}

		/// The name of its own under which a run makes its lock file where the file system makes no file without a
		/// name, before it links it to the lock's.
		std::string makersName(uint32_t n)
		{
			return fmt::format("{}.{:08x}", kLockName, n);
		}

		bool isMakersName(const char* name)
		{
			const size_t prefix = std::strlen(kLockName);
			if (std::strncmp(name, kLockName, prefix) != 0 || name[prefix] != '.' || std::strlen(name) != prefix + 9)
				return false;
			// makersName writes eight lowercase hexadecimal digits.
			return std::strspn(name + prefix + 1, "0123456789abcdef") == 8;
		}

		/// A lock file of two names that no run holds, whose other name is the one its maker gave it (see makeLock),
		/// was left by a run stopped between linking it to the lock's name and removing its own: that name is removed,
		/// which makes the lock whole again. True where it was.
		bool dropMakersName(int folder, const struct stat& lock)
		{
			for (const std::string& name : namesIn(folder))
				if (isMakersName(name.c_str()) && isAt(folder, name.c_str(), uint64_t(lock.st_dev), uint64_t(lock.st_ino)))
					return ::unlinkat(folder, name.c_str(), 0) == 0;
			return false;
		}

		/// Makes a lock file at the name where nothing is, whole and held by this run before it gets the name: made
		/// without a name and linked there by its descriptor, or, where the file system makes no file without a name,
		/// made under a name of its own beside the lock's, linked to the name (which fails where something is there)
		/// and that name of its own removed; so the name never holds a lock file being made. -1 with errno where it
		/// cannot be made (EEXIST: something is at the name; EWOULDBLOCK: another holds it).
		Descriptor makeLock(int folder, const char* name, const struct stat& folderInfo)
		{
			// Its line written and held before anyone but root could open it (a file system that takes no lock leaves
			// it unlocked), then given its mode.
			auto whole = [&](int fd)
			{
				if (!writeMark(fd) || (lockExclusive(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK))
					return false;
				shape(fd, folderInfo);
				return true;
			};
			Descriptor fd(::openat(folder, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
			if (fd >= 0)
			{
				if (!whole(fd))
					return Descriptor();
				const std::string through = "/proc/self/fd/" + std::to_string(int(fd));
				if (::linkat(AT_FDCWD, through.c_str(), folder, name, AT_SYMLINK_FOLLOW) == 0)
					return fd;
				if (errno == EEXIST)
					return Descriptor();
			}
			std::string own;
			for (int attempt = 0; attempt < 100; ++attempt)
			{
				own = makersName(std::random_device{}());
				fd = Descriptor(::openat(folder, own.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
				if (fd >= 0 || errno != EEXIST)
					break;
			}
			struct stat made = {};
			if (fd < 0 || ::fstat(fd, &made) != 0)
				return Descriptor();
			// A signal that ends the run meanwhile takes that name away with it.
			const int slot = registerFolder(folder, -1, own, idOf(made));
			bool linked = whole(fd) && ::linkat(folder, own.c_str(), folder, name, 0) == 0;
			int error = errno;
			// What got the name is what was made: a file renamed onto its own name meanwhile is left under both, for the
			// next try to name.
			if (linked && !isAt(folder, name, uint64_t(made.st_dev), uint64_t(made.st_ino)))
			{
				linked = false;
				error = EEXIST;
			}
			unregisterFolder(slot);
			if (isAt(folder, own.c_str(), uint64_t(made.st_dev), uint64_t(made.st_ino)))
				(void)::unlinkat(folder, own.c_str(), 0);
			errno = error;
			return linked ? std::move(fd) : Descriptor();
		}

		/// "a folder", "a link", ...: what is at the lock's name instead of a file.
		const char* kindOf(mode_t mode)
		{
			return S_ISDIR(mode) ? "a folder" : S_ISLNK(mode) ? "a link" : S_ISFIFO(mode) ? "a named pipe (FIFO)" : "no regular file";
		}

		/// Why the file at the lock's name cannot be a lock file: anything but a regular file, one with another name (a
		/// hard link to a file kept elsewhere), or one that does not hold the line of a run's lock file. `lockOf` begins
		/// the reason.
		FolderLocks::Failure notALockFile(const struct stat& file, const std::string& lockOf)
		{
			if (!S_ISREG(file.st_mode))
				return FolderLocks::Failure{lockOf + "is " + kindOf(file.st_mode), "remove it"};
			if (file.st_nlink > 1)
				return FolderLocks::Failure{
				    fmt::format("{}is a file of user {} that has {} names (a hard link), which a lock file never has, so it "
				                "is left as it is",
				                lockOf, userName(file.st_uid), file.st_nlink),
				    "remove that name, which leaves the file under its other names"};
			return FolderLocks::Failure{
			    file.st_size == 0 ? fmt::format("{}is an empty file of user {}, which no lock file is (a run's lock file holds a line of "
			                                    "its own), so it is left as it is",
			                                    lockOf, userName(file.st_uid))
			                      : fmt::format("{}is a file of user {} that holds {} bytes other than the line a run's lock file "
			                                    "holds, so it is left as it is",
			                                    lockOf, userName(file.st_uid), file.st_size),
			    "move it where it belongs"};
		}

		/// Whether a lock file made anew in the folder would be open to no more than lockMode: tried on a file without
		/// a name, shaped as a lock file is, which no one else sees and which goes when closed. Where no such file can
		/// be made, nothing tells, and the answer is no.
		bool keepsModes(int folder, const struct stat& folderInfo)
		{
			const Descriptor probe(::openat(folder, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600));
			if (probe < 0)
				return false;
			shape(probe, folderInfo);
			struct stat made;
			return ::fstat(probe, &made) == 0 && isNarrow(probe, made, folderInfo);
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
		/// The file at the name, opened where this user may and looked at: Held where it is a lock file of a run's,
		/// whose descriptor and state `lock` and `info` then hold; else what to do, `owner` learning whose file it is
		/// where this user may not open it, `failure` why a refusal is one.
		Attempt openLock(int folder, const char* name, const std::string& lockOf, Descriptor& lock, struct stat& info,
		                 std::optional<uid_t>& owner, std::optional<FolderLocks::Failure>& failure)
		{
			struct stat seen;
			if (::fstatat(folder, name, &seen, AT_SYMLINK_NOFOLLOW) != 0)
				return errno == ENOENT ? Attempt::Again : Attempt::Unlocked;
			// Nothing but a file is a lock file, and none has another name but for the moment its maker links it where
			// the file system makes no file without a name (it then holds its line, and is held): anything else is
			// someone's, put at the name, and is left as it is.
			if (!S_ISREG(seen.st_mode) || (seen.st_nlink > 1 && seen.st_size != off_t(kLockMarkSize)))
			{
				failure = notALockFile(seen, lockOf);
				return Attempt::Refused;
			}
			lock = Descriptor(::openat(folder, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
			if (lock < 0 && errno == EACCES)
			{
				owner = seen.st_uid;
				return Attempt::Busy;
			}
			if (lock < 0)
				return errno == ENOENT || errno == ELOOP ? Attempt::Again : Attempt::Unlocked;
			// What was opened is what was looked at (a file put at the name in between is looked at anew); one whose
			// name is gone since was given up by its holder (removed, or another put in its place) and is taken anew.
			if (::fstat(lock, &info) != 0 || idOf(info) != idOf(seen) || !S_ISREG(info.st_mode) || info.st_nlink == 0)
				return Attempt::Again;
			const bool marked = holdsMark(lock, info);
			if (marked && info.st_nlink == 1)
				return Attempt::Held;
			if (marked && lockExclusive(lock, LOCK_EX | LOCK_NB) != 0)
				return errno == EWOULDBLOCK ? Attempt::Busy : Attempt::Unlocked;
			if (marked && info.st_nlink == 2 && dropMakersName(folder, info))
				return Attempt::Again;
			if (!isAt(folder, name, uint64_t(info.st_dev), uint64_t(info.st_ino)))
				return Attempt::Again;
			failure = notALockFile(info, lockOf);
			return Attempt::Refused;
		}

		/// Puts a lock file made anew, held by this run, in the place of the one found (`info`, in `lock`), which readers
		/// could open and which this run holds, so that no run holds one a reader could: Held, with the new one in
		/// `lock`; else what to do. Only the run that holds the lock found does so, through its lock file at
		/// kNextLockName: while the lock found is at the name, no other run changes it, so it is replaced in one rename,
		/// and a lock another run holds is never taken away.
		Attempt replaceLock(FolderLocks::Folder& f, const struct stat& folder, const struct stat& info, Descriptor& lock,
		                    std::optional<uid_t>& owner, std::optional<FolderLocks::Failure>& failure)
		{
			const std::string where = pathIn(f.path, kLockName);
			Descriptor next = makeLock(f.fd, kNextLockName, folder);
			if (next < 0 && errno == EEXIST)
			{
				// Another run replaces the lock now, or one was stopped as it did: its file is taken away once no one
				// holds it.
				Descriptor other;
				struct stat otherInfo;
				const std::string nextOf =
				    "'" + pathIn(f.path, kNextLockName) + "', the file with which a run replaces the lock '" + where + "', ";
				const Attempt attempt = openLock(f.fd, kNextLockName, nextOf, other, otherInfo, owner, failure);
				if (attempt != Attempt::Held)
					return attempt;
				if (lockExclusive(other, LOCK_EX | LOCK_NB) != 0)
					return errno == EWOULDBLOCK ? Attempt::Busy : Attempt::Unlocked;
				if (isAt(f.fd, kNextLockName, uint64_t(otherInfo.st_dev), uint64_t(otherInfo.st_ino)))
					(void)::unlinkat(f.fd, kNextLockName, 0);
				return Attempt::Again;
			}
			if (next < 0)
				return errno == EWOULDBLOCK ? Attempt::Busy : Attempt::Unlocked;
			struct stat made;
			const bool fstated = ::fstat(next, &made) == 0;
			auto dropNext = [&]
			{
				if (fstated && isAt(f.fd, kNextLockName, uint64_t(made.st_dev), uint64_t(made.st_ino)))
					(void)::unlinkat(f.fd, kNextLockName, 0);
			};
			if (!fstated || !isAt(f.fd, kLockName, uint64_t(info.st_dev), uint64_t(info.st_ino)))
			{
				dropNext();
				return Attempt::Again;
			}
			if (::renameat(f.fd, kNextLockName, f.fd, kLockName) != 0)
			{
				const int code = errno;
				dropNext();
				failure =
				    FolderLocks::Failure{fmt::format("'{}', the file that runs writing into '{}' lock while they move their files, may be "
				                                     "opened by users who may not write '{}' (its mode is {:04o}{}), and it cannot be "
				                                     "replaced ({})",
				                                     where, f.path, f.path, info.st_mode & 07777,
				                                     hasAccessList(lock) ? ", with an access list" : "", Filesystem::systemError(code)),
				                         "have its owner, user " + userName(info.st_uid) + ", remove it"};
				return Attempt::Refused;
			}
			lock = std::move(next);
			return Attempt::Held;
		}

		/// One try to take the lock of the folder, without waiting. `owner` learns whose file it is where this user
		/// may not open it; `failure` why a refusal is one.
		Attempt tryLock(FolderLocks::Folder& f, std::optional<uid_t>& owner, std::optional<FolderLocks::Failure>& failure)
		{
			const std::string where = pathIn(f.path, kLockName);
			struct stat folder, info;
			if (::fstat(f.fd, &folder) != 0)
				return Attempt::Unlocked;
			Descriptor lock;
			struct stat seen;
			if (::fstatat(f.fd, kLockName, &seen, AT_SYMLINK_NOFOLLOW) != 0)
			{
				if (errno != ENOENT)
					return Attempt::Unlocked;
				lock = makeLock(f.fd, kLockName, folder);
				// A folder that takes no new file (read-only, full, or not this user's to write) fails the moves itself.
				if (lock < 0)
					return errno == EEXIST ? Attempt::Again : errno == EWOULDBLOCK ? Attempt::Busy : Attempt::Unlocked;
				if (::fstat(lock, &info) != 0)
					return Attempt::Again;
			}
			else
			{
				const std::string lockOf =
				    "'" + where + "', the file that runs writing into '" + f.path + "' lock while they move their files, ";
				if (const Attempt attempt = openLock(f.fd, kLockName, lockOf, lock, info, owner, failure); attempt != Attempt::Held)
					return attempt;
				// One that someone who may not write the folder could open (left from when the folder was open to more, or
				// made while it was) is waited for while anyone holds it, as a run holding it cannot be told from a reader
				// holding it; once this run holds it, it is made anew, where it is of this run's user (only the lock file a
				// run made is given its mode, and another user's file is that user's). Where the file system keeps no
				// modes, every lock file is as open.
				if (lockExclusive(lock, LOCK_EX | LOCK_NB) != 0)
					return errno == EWOULDBLOCK ? Attempt::Busy : Attempt::Unlocked;
				if (info.st_uid == ::geteuid() && !isNarrow(lock, info, folder) && keepsModes(f.fd, folder))
				{
					if (const Attempt attempt = replaceLock(f, folder, info, lock, owner, failure); attempt != Attempt::Held)
						return attempt;
					if (::fstat(lock, &info) != 0)
						return Attempt::Again;
				}
			}
			// The run that held it removes it before it lets it go: one whose name is gone is taken anew.
			if (!isAt(f.fd, kLockName, uint64_t(info.st_dev), uint64_t(info.st_ino)))
				return Attempt::Again;
			f.lock = std::move(lock);
			f.lockId = idOf(info);
			// Another user's lock file is used as it is and left there: it is that user's to remove.
			f.removes = info.st_uid == ::geteuid();
			f.slot = f.removes ? registerFolder(f.fd, -1, kLockName, f.lockId) : -1;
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
				if (f.removes && isAt(f.fd, kLockName, f.lockId.device, f.lockId.inode))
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
