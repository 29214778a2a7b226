#include "host/core/Staging.h"

#include "host/core/Filesystem.h"
#include "host/core/Log.h"
#include "host/core/StagingJournal.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iterator>
#include <mutex>
#include <set>
#include <system_error>
#include <tuple>
#include <utility>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace Quorvane::Staging
{
	using Filesystem::systemError;

	namespace
	{
		const char* const kCategory = "Core.Staging";
		const char* const kPrefix = ".qvhost-";
		constexpr size_t kRandomLength = 6; // mkdtemp's XXXXXX
		/// How deep a removal goes: what a staging folder may hold (a folder of items, their folders).
		constexpr int kDepth = 8;
		/// Every signal whose default ends the process and that a process may catch.
		constexpr int kHeldSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGXCPU, SIGVTALRM, SIGPROF, SIGPIPE};

		/// The folders a signal handler removes: fixed storage, so the handler neither allocates nor locks. A slot
		/// is filled before it is marked used and unmarked before its folder is removed.
		struct Slot
		{
			std::atomic<bool> used{false};
			int markFd = -1; ///< holds the lock on the mark; closed when the folder goes, not by the handler
			char path[4096];
		};
		constexpr int kSlots = 64;
		Slot g_slots[kSlots];
		std::mutex g_slotMutex;
		std::once_flag g_handlersInstalled;

		/// Signals held off: above 0 while something that must not be cut short runs (how many holds), -1 once a
		/// signal ends the process. A signal that comes while held waits in g_pending for the last hold to go.
		std::atomic<int> g_held{0};
		std::atomic<int> g_pending{0};
		static_assert(std::atomic<int>::is_always_lock_free && std::atomic<bool>::is_always_lock_free,
		              "the signal handler needs lock-free atomics");

		/// A descriptor closed when it goes.
		class Descriptor
		{
		public:
			explicit Descriptor(int fd = -1)
			    : m_fd(fd)
			{
			}
			~Descriptor()
			{
				if (m_fd >= 0)
					::close(m_fd);
			}
			Descriptor(Descriptor&& other) noexcept
			    : m_fd(std::exchange(other.m_fd, -1))
			{
			}
			Descriptor(const Descriptor&) = delete;
			Descriptor& operator=(const Descriptor&) = delete;
			Descriptor& operator=(Descriptor&& other) noexcept
			{
				std::swap(m_fd, other.m_fd);
				return *this;
			}
			operator int() const { return m_fd; }

		private:
			int m_fd;
		};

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
						if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0 || (keep && std::strcmp(e->d_name, keep) == 0))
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

		/// Removes the staging folder, its mark last: a removal cut short leaves a folder that still shows for an
		/// abandoned staging folder. One that holds a journal stays whole. Async-signal-safe.
		void removeFolderNow(const char* path)
		{
			const char* slash = std::strrchr(path, '/');
			const char* mark = slash ? slash + 1 : path;
			const int fd = ::open(path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
			if (fd < 0)
				return;
			if (!holdsJournal(fd, mark))
			{
				removeContents(fd, kDepth, mark);
				::unlinkat(fd, mark, 0);
				::rmdir(path);
			}
			::close(fd);
		}

		/// Removes every registered folder and lets the signal take its default course. Async-signal-safe.
		void endBy(int signal)
		{
			for (Slot& slot : g_slots)
				if (slot.used.exchange(false))
					removeFolderNow(slot.path);
			struct sigaction action = {};
			action.sa_handler = SIG_DFL;
			sigemptyset(&action.sa_mask);
			::sigaction(signal, &action, nullptr);
			// In the handler the signal is blocked until it returns, and then ends the process; elsewhere at once.
			::raise(signal);
		}

		void onSignal(int signal)
		{
			const int savedErrno = errno;
			for (;;)
			{
				int state = g_held.load();
				if (state < 0)
					break; // another thread is ending the process
				if (state > 0)
				{
					g_pending.store(signal);
					// Still held: the last hold to go sees the signal. Otherwise it may have looked already.
					if (g_held.load() > 0)
						break;
					continue;
				}
				if (g_held.compare_exchange_weak(state, -1))
				{
					endBy(signal);
					break;
				}
			}
			errno = savedErrno;
		}

		void installHandlers()
		{
			for (int signal : kHeldSignals)
			{
				struct sigaction old = {};
				::sigaction(signal, nullptr, &old);
				// A signal the caller chose to ignore (nohup) stays ignored.
				if (old.sa_handler == SIG_IGN)
					continue;
				struct sigaction action = {};
				action.sa_handler = &onSignal;
				action.sa_flags = SA_RESTART;
				sigemptyset(&action.sa_mask);
				for (int other : kHeldSignals)
					sigaddset(&action.sa_mask, other);
				::sigaction(signal, &action, nullptr);
			}
		}

		/// While it lives, the held signals wait; one that came meanwhile ends the process when the last hold goes.
		/// Any thread may take the signal, so a mask of this thread alone would not do.
		class SignalHold
		{
		public:
			SignalHold()
			{
				for (;;)
				{
					int state = g_held.load();
					if (state >= 0 && g_held.compare_exchange_weak(state, state + 1))
						return;
					if (state < 0)
						::usleep(1000); // a signal is ending the process
				}
			}
			~SignalHold()
			{
				if (g_held.fetch_sub(1) != 1)
					return;
				const int signal = g_pending.exchange(0);
				if (signal == 0)
					return;
				int idle = 0;
				if (g_held.compare_exchange_strong(idle, -1))
					endBy(signal);
				// A handler on another thread is ending the process, or the signal's default did not.
				::_exit(128 + signal);
			}
			SignalHold(const SignalHold&) = delete;
			SignalHold& operator=(const SignalHold&) = delete;
		};

		bool registerFolder(const std::string& path, int markFd)
		{
			if (path.size() >= sizeof(Slot::path))
				return false;
			std::lock_guard<std::mutex> lock(g_slotMutex);
			for (Slot& slot : g_slots)
				if (!slot.used.load() && slot.markFd < 0)
				{
					std::memcpy(slot.path, path.c_str(), path.size() + 1);
					slot.markFd = markFd;
					slot.used.store(true);
					return true;
				}
			return false;
		}

		/// Unregisters the folder; returns the descriptor of its mark (-1 when it was not registered).
		int unregisterFolder(const std::string& path)
		{
			std::lock_guard<std::mutex> lock(g_slotMutex);
			for (Slot& slot : g_slots)
				if (slot.markFd >= 0 && path == slot.path)
				{
					slot.used.store(false);
					const int fd = slot.markFd;
					slot.markFd = -1;
					return fd;
				}
			return -1;
		}

		bool isStagingName(const std::string& name)
		{
			const size_t prefix = std::strlen(kPrefix);
			return name.size() == prefix + kRandomLength && name.compare(0, prefix, kPrefix) == 0 &&
			       std::all_of(name.begin() + prefix, name.end(), [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; });
		}

		std::string folderOf(const std::string& path)
		{
			const fs::path parent = fs::path(path).parent_path();
			return parent.empty() ? std::string(".") : parent.string();
		}

		std::string nameOf(const std::string& path)
		{
			return fs::path(path).filename().string();
		}

		FileId idOf(const struct stat& info)
		{
			return {uint64_t(info.st_dev), uint64_t(info.st_ino)};
		}

		int lockExclusive(int fd, int how)
		{
			int result;
			do
				result = ::flock(fd, how);
			while (result != 0 && errno == EINTR);
			return result;
		}

		/// The descriptors of the folders, one per folder however it is spelled, locked in the order of their
		/// device and inode so that two runs locking the same folders cannot wait for each other.
		class FolderLocks
		{
		public:
			explicit FolderLocks(const std::vector<std::string>& folders)
			{
				for (const std::string& folder : folders)
				{
					Descriptor fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
					struct stat info;
					if (fd >= 0 && ::fstat(fd, &info) == 0 && fdOf(idOf(info)) < 0)
						m_opened.emplace_back(idOf(info), std::move(fd));
				}
				// In one order for every run, so that two runs locking the same folders never wait on each other.
				std::sort(m_opened.begin(), m_opened.end(), [](const auto& a, const auto& b)
				          { return std::tie(a.first.device, a.first.inode) < std::tie(b.first.device, b.first.inode); });
				for (const auto& [id, fd] : m_opened)
					// A file system without locks leaves the folder unlocked; the moves run all the same.
					lockExclusive(fd, LOCK_EX);
			}

			/// The descriptor of the folder, -1 when it is none of these.
			int fdOf(const FileId& folder) const
			{
				for (const auto& [id, fd] : m_opened)
					if (id == folder)
						return fd;
				return -1;
			}
			/// Flushes every folder's entries; 0, or errno.
			int flush() const
			{
				for (const auto& [id, fd] : m_opened)
					if (const int code = flushToDisk(fd))
						return code;
				return 0;
			}

		private:
			std::vector<std::pair<FileId, Descriptor>> m_opened;
		};

		/// Warns of a folder named like a staging folder that is left as it is: once a process, however often it looks.
		void warnLeft(const std::string& path, const std::string& why)
		{
			static std::mutex mutex;
			static std::set<std::string> warned;
			std::lock_guard<std::mutex> lock(mutex);
			if (warned.insert(path).second)
				QV_LOG_WARN(kCategory, "'{}' is left as it is: {}", path, why);
		}

		void warnChanged(const std::string& folder, const std::vector<std::string>& targets)
		{
			for (const std::string& target : targets)
				QV_LOG_WARN(kCategory, "'{}' changed after a run was stopped while it moved its files into place; it is left as it is",
				            (fs::path(folder) / target).string());
		}

		/// What in the staging folder no run makes (anything but files and folders on its own device, or deeper than a
		/// removal goes), said as a sweep says why it leaves the folder; nothing when there is none.
		std::optional<std::string> foreignContent(const std::string& staging, dev_t device)
		{
			std::error_code ec;
			fs::recursive_directory_iterator it(staging, ec), end;
			for (; !ec && it != end; it.increment(ec))
			{
				struct stat info;
				if (::lstat(it->path().c_str(), &info) != 0 || info.st_dev != device || it.depth() >= kDepth ||
				    !(S_ISREG(info.st_mode) || S_ISDIR(info.st_mode)))
					return "it holds '" + it->path().lexically_relative(staging).string() + "', which no run makes";
			}
			if (ec)
				return "what it holds cannot be read (" + ec.message() + ")";
			return std::nullopt;
		}

		/// Removes the staging folder `name` in the folder when it provably is an abandoned one of this user's runs,
		/// its set made whole first; true when it is gone.
		bool sweep(const std::string& folder, const std::string& name)
		{
			const std::string path = (fs::path(folder) / name).string();
			const std::string markPath = (fs::path(path) / name).string();
			struct stat dir, mark, named;
			// A folder of another user's is not this run's to judge; one without a mark is a user's, or is being made.
			if (::lstat(path.c_str(), &dir) != 0 || !S_ISDIR(dir.st_mode) || dir.st_uid != ::geteuid() || ::lstat(markPath.c_str(), &named) != 0)
				return false;
			auto notOne = [&](const std::string& why)
			{
				warnLeft(path, "it is named like a staging folder of qvhost but " + why);
				return false;
			};
			const Descriptor markFd(::open(markPath.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
			if (markFd < 0)
				return notOne("its mark cannot be opened (" + systemError(errno) + ")");
			// Its owner holds the lock while it lives, from before the mark has its name.
			if (::flock(markFd, LOCK_EX | LOCK_NB) != 0)
				return false;
			// Looked at again under the lock: a run that removed the folder meanwhile has left nothing to judge.
			if (::lstat(path.c_str(), &dir) != 0 || ::lstat(markPath.c_str(), &named) != 0 || ::fstat(markFd, &mark) != 0 ||
			    idOf(named) != idOf(mark))
				return false;
			if ((dir.st_mode & 07777) != 0700)
				return notOne("its folder is not private to its owner");
			if (!S_ISREG(mark.st_mode) || mark.st_size != 0 || mark.st_uid != ::geteuid() || (mark.st_mode & 07777) != 0600 ||
			    mark.st_nlink != 1)
				return notOne("its mark is not an empty private file");
			if (const std::optional<std::string> why = foreignContent(path, dir.st_dev))
				return notOne(*why);

			const Descriptor staging(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
			if (staging < 0)
				return false;
			if (const std::optional<FoundJournal> journal = findJournal(staging, name))
			{
				if (!journal->entries)
					return notOne("it holds a record of moves into place that cannot be read");
				// Under the lock the moves take, so that no live run's moves interleave.
				const FolderLocks locks({folder});
				struct stat self;
				const int at = ::stat(folder.c_str(), &self) == 0 ? locks.fdOf(idOf(self)) : -1;
				if (at < 0)
					return false;
				SignalHold hold;
				size_t made = 0;
				warnChanged(folder, settle(at, name, *journal->entries, journal->direction, &made));
				// This run changes files it was not asked to write: say so.
				if (made && journal->direction == Direction::Finish)
					QV_LOG_WARN(kCategory, "a run was stopped before all its files had moved into '{}'; {} more {} moved now, to make its set whole",
					            folder, made, made == 1 ? "is" : "are");
				else if (made)
					QV_LOG_WARN(kCategory, "a run was stopped before all the files it had replaced in '{}' were back; {} more {} put back now, "
					                       "to make the old set whole",
					            folder, made, made == 1 ? "is" : "are");
				if (flushToDisk(at) != 0 || ::unlinkat(staging, journalName(name, journal->direction).c_str(), 0) != 0)
					return false;
			}
			removeFolderNow(path.c_str());
			return ::lstat(path.c_str(), &dir) != 0;
		}

		/// Gives the staged file or folder what the one it replaces has: its owner and group (where the process may
		/// set them), permission bits and access ACL. Nothing, or why not.
		std::optional<std::string> takeOver(const std::string& staged, const struct stat& now, const std::string& old, const struct stat& was)
		{
			// The owner first: a change of owner may clear set-id bits that the mode then sets again.
			if (was.st_uid != now.st_uid || was.st_gid != now.st_gid)
				if (::chown(staged.c_str(), was.st_uid, was.st_gid) != 0)
					(void)::chown(staged.c_str(), static_cast<uid_t>(-1), was.st_gid); // the group at least, where ours
			if ((was.st_mode & 07777) != (now.st_mode & 07777) || was.st_uid != now.st_uid || was.st_gid != now.st_gid)
				if (::chmod(staged.c_str(), was.st_mode & 07777) != 0)
					return "cannot give it the mode of the file it replaces: " + systemError(errno);
			// The ACL last: setting it sets the group bits of the mode to its mask, as the old file has them.
			static const char* const acl = "system.posix_acl_access";
			std::vector<char> value(4096);
			ssize_t size = ::lgetxattr(old.c_str(), acl, value.data(), value.size());
			if (size < 0 && errno == ERANGE && (size = ::lgetxattr(old.c_str(), acl, nullptr, 0)) > 0)
			{
				value.resize(size_t(size));
				size = ::lgetxattr(old.c_str(), acl, value.data(), value.size());
			}
			if (size >= 0)
			{
				if (::lsetxattr(staged.c_str(), acl, value.data(), size_t(size), 0) != 0 && errno != ENOTSUP)
					return "cannot give it the access list of the file it replaces: " + systemError(errno);
			}
			else // none: nor has its successor one it took from the staging folder
				(void)::lremovexattr(staged.c_str(), acl);
			return std::nullopt;
		}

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

		/// In a folder with the sticky bit that is not the process' own, only a file's owner may replace it.
		std::optional<std::string> ownedElsewhere(const std::string& target)
		{
			const uid_t self = ::geteuid();
			struct stat file, folder;
			if (self == 0 || ::lstat(target.c_str(), &file) != 0 || file.st_uid == self || ::stat(folderOf(target).c_str(), &folder) != 0 ||
			    !(folder.st_mode & S_ISVTX) || folder.st_uid == self)
				return std::nullopt;
			return std::string("it belongs to another user, and its folder lets only a file's owner replace it (the folder's sticky bit)");
		}

		/// Follows the chain of links at the path as the kernel does (no more than 40 in a row, a relative one taken from
		/// the link's own folder); `visit` sees each link before it is followed and may stop there. Where it ends.
		fs::path followLinks(const std::string& path, const std::function<bool(const fs::path& link, const struct stat& info)>& visit)
		{
			fs::path at(path);
			for (int hop = 0; hop < 40; ++hop)
			{
				struct stat info;
				if (::lstat(at.c_str(), &info) != 0 || !S_ISLNK(info.st_mode) || !visit(at, info))
					break;
				std::error_code ec;
				const fs::path next = fs::read_symlink(at, ec);
				if (ec)
					break;
				// Not normalised: ".." after a folder that is itself a link leads where the kernel takes it.
				at = next.is_absolute() ? next : at.parent_path() / next;
			}
			return at;
		}

		/// "'nobody' (65534)", or the number alone for a user the system does not name.
		std::string userName(uid_t uid)
		{
			std::vector<char> buffer(16384);
			struct passwd entry, *found = nullptr;
			if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found)
				return "'" + std::string(found->pw_name) + "' (" + std::to_string(uid) + ")";
			return std::to_string(uid);
		}

		/// What a file of the mode is when it is none that data is written to: "a named pipe (FIFO)"; null otherwise.
		const char* specialKind(mode_t mode)
		{
			return S_ISFIFO(mode)   ? "a named pipe (FIFO)"
			       : S_ISCHR(mode)  ? "a character device"
			       : S_ISBLK(mode)  ? "a block device"
			       : S_ISSOCK(mode) ? "a socket"
			                        : nullptr;
		}

		/// The moves of one staging folder, with their journal.
		struct Part
		{
			std::string path;       ///< the staging folder
			std::string mark;       ///< its name, which is its mark's
			int folder = -1;        ///< the folder it lies in, where its moves land (locked)
			Descriptor staging;     ///< the staging folder
			std::vector<size_t> of; ///< which moves
			std::vector<JournalEntry> journal;
			bool written = false; ///< whether its journal is on disk
		};
	} // namespace

	int removeAbandoned(const std::string& folder)
	{
		int removed = 0;
		std::error_code ec;
		std::vector<std::string> names;
		for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
			if (isStagingName(it->path().filename().string()))
				names.push_back(it->path().filename().string());
		for (const std::string& name : names)
			removed += sweep(folder, name) ? 1 : 0;
		return removed;
	}

	std::string create(const std::string& folder)
	{
		std::call_once(g_handlersInstalled, installHandlers);
		removeAbandoned(folder);
		std::string path = (fs::path(folder) / (std::string(kPrefix) + std::string(kRandomLength, 'X'))).string();
		// Signals wait while the folder is made, marked and registered, so that none falls in between.
		SignalHold hold;
		if (!::mkdtemp(path.data()))
			return {};
		const std::string mark = (fs::path(path) / fs::path(path).filename()).string();
		// The mark is locked under another name and then given its own, so that a sweeping run never finds it
		// unlocked; it holds no bytes, so a full disk still takes it. A file system without locks leaves it
		// unlocked, and then no run ever takes it for abandoned.
		const std::string unnamed = (fs::path(path) / "mark").string();
		const int fd = ::open(unnamed.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
		int error = errno;
		bool made = fd >= 0;
		if (made)
		{
			lockExclusive(fd, LOCK_EX);
			(void)::fchmod(fd, 0600); // whatever the umask took: a sweep knows a mark by it
			made = ::rename(unnamed.c_str(), mark.c_str()) == 0;
			error = made ? 0 : errno;
			if (made && !registerFolder(path, fd))
			{
				made = false;
				error = EMFILE;
			}
		}
		if (!made)
		{
			if (fd >= 0)
				::close(fd);
			std::error_code ec;
			fs::remove_all(path, ec);
			errno = error;
			return {};
		}
		return path;
	}

	void remove(const std::string& staging)
	{
		// Removed while still registered: a signal meanwhile finishes the removal instead of skipping it.
		removeFolderNow(staging.c_str());
		const int mark = unregisterFolder(staging);
		if (mark >= 0)
			::close(mark);
	}

	bool isMark(const std::string& staging, const std::string& name)
	{
		return ownsName(nameOf(staging), name);
	}

	std::string folderTarget(const std::string& path)
	{
		std::error_code ec;
		if (fs::is_symlink(fs::symlink_status(path, ec)) && fs::is_directory(path, ec))
		{
			const fs::path resolved = fs::canonical(path, ec);
			if (!ec)
				return resolved.string();
		}
		return path;
	}

	std::string fileTarget(const std::string& path)
	{
		return followLinks(path, [](const fs::path&, const struct stat&) { return true; }).string();
	}

	std::optional<std::string> linkRefusal(const std::string& path)
	{
		std::optional<std::string> why;
		// Whether the link may not be followed: one in a folder anyone may write but where only an entry's owner may
		// change it (/tmp) that belongs neither to the user of the run nor to the folder's owner.
		auto refused = [&](const fs::path& link, const struct stat& info)
		{
			const fs::path folder = link.has_parent_path() ? link.parent_path() : fs::path(".");
			struct stat held;
			if (::stat(folder.c_str(), &held) != 0 || !(held.st_mode & S_ISVTX) || !(held.st_mode & S_IWOTH) ||
			    info.st_uid == ::geteuid() || info.st_uid == held.st_uid)
				return false;
			why = (link == fs::path(path) ? std::string("it is a link") : "it leads through the link '" + link.string() + "'") +
			      " that belongs to user " + userName(info.st_uid) + ", in '" + folder.string() +
			      "', a folder anyone may write with the sticky bit; such a link is followed only when it belongs to the user of "
			      "the run or to the folder's owner, as the system follows links there (fs.protected_symlinks)";
			return true;
		};
		// The folders on the way to a name, each of which may be a link too.
		auto refusedOnTheWay = [&](const fs::path& at)
		{
			fs::path prefix;
			for (auto it = at.begin(); it != at.end() && std::next(it) != at.end(); ++it)
			{
				prefix /= *it;
				struct stat info;
				if (*it != "." && *it != ".." && ::lstat(prefix.c_str(), &info) == 0 && S_ISLNK(info.st_mode) && refused(prefix, info))
					return true;
			}
			return false;
		};
		const fs::path end = followLinks(path, [&](const fs::path& link, const struct stat& info)
		                                 { return !refusedOnTheWay(link) && !refused(link, info); });
		if (!why)
			refusedOnTheWay(end);
		return why;
	}

	std::optional<std::string> refusal(const std::string& target, bool folder)
	{
		// What a link there names, for a file: a pipe or a device is never replaced by what is written for it.
		struct stat info;
		if ((folder || ::stat(target.c_str(), &info) != 0) && ::lstat(target.c_str(), &info) != 0)
			return std::nullopt;
		if (const char* kind = specialKind(info.st_mode))
			return "it is " + std::string(kind);
		std::error_code ec;
		if (!folder && S_ISDIR(info.st_mode))
			return std::string("it is a folder");
		if (folder && (!S_ISDIR(info.st_mode) || !fs::is_empty(target, ec)))
			return std::string("it exists and is not an empty folder");
		return ownedElsewhere(target);
	}

	bool moveIntoPlace(const std::vector<Move>& moves, std::string* error)
	{
		auto fail = [&](const Move& m, const std::string& reason)
		{
			if (error)
				*error = "cannot write '" + m.shown + "': " + reason;
			return false;
		};
		if (moves.empty())
			return true;
		std::call_once(g_handlersInstalled, installHandlers);

		std::vector<std::string> targetFolders;
		for (const Move& m : moves)
			if (std::find(targetFolders.begin(), targetFolders.end(), folderOf(m.to)) == targetFolders.end())
				targetFolders.push_back(folderOf(m.to));
		const FolderLocks locks(targetFolders);

		// Every target is checked, and takes over what the old one has, before anything moves.
		std::vector<std::pair<dev_t, std::string>> stagedFolders; // one per file system, to flush
		std::vector<Part> parts;
		std::vector<JournalEntry> entries(moves.size());
		std::vector<size_t> partOf(moves.size()); // the part of each move
		for (size_t i = 0; i < moves.size(); ++i)
		{
			const Move& m = moves[i];
			JournalEntry& e = entries[i];
			struct stat staged, old, landing;
			if (::lstat(m.from.c_str(), &staged) != 0)
				return fail(m, "its staged copy is gone: " + systemError(errno));
			if (std::optional<std::string> why = refusal(m.to, S_ISDIR(staged.st_mode)))
				return fail(m, *why);
			if (std::none_of(stagedFolders.begin(), stagedFolders.end(), [&](const auto& f) { return f.first == staged.st_dev; }))
				stagedFolders.emplace_back(staged.st_dev, folderOf(m.from));
			const std::string mark = nameOf(folderOf(m.from));
			auto part = std::find_if(parts.begin(), parts.end(), [&](const Part& p) { return p.path == folderOf(m.from); });
			if (part == parts.end())
			{
				// The journal names targets in the folder the staging folder lies in: the moves land there.
				Part made;
				made.path = folderOf(m.from);
				made.mark = mark;
				made.folder = ::stat(folderOf(folderOf(m.from)).c_str(), &landing) == 0 ? locks.fdOf(idOf(landing)) : -1;
				made.staging = Descriptor(::open(folderOf(m.from).c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
				if (made.staging < 0)
					return fail(m, "cannot open its staging folder: " + systemError(errno));
				parts.push_back(std::move(made));
				part = parts.end() - 1;
			}
			if (part->folder < 0 || ::stat(folderOf(m.to).c_str(), &landing) != 0 || locks.fdOf(idOf(landing)) != part->folder)
				return fail(m, "it is not staged beside it");
			e.staged = nameOf(m.from);
			e.target = nameOf(m.to);
			if (ownsName(mark, e.staged))
				return fail(m, "its name is one its staging folder keeps for its own files");
			e.fresh = idOf(staged);
			part->of.push_back(i);
			partOf[i] = size_t(part - parts.begin());
			if (::lstat(m.to.c_str(), &old) != 0)
				continue;
			e.old = idOf(old);
			e.oldMode = old.st_mode & 07777;
			e.oldUid = old.st_uid;
			e.oldGid = old.st_gid;
			if ((old.st_mode & S_IFMT) == (staged.st_mode & S_IFMT))
				if (const std::optional<std::string> why = takeOver(m.from, staged, m.to, old))
					return fail(m, *why);
		}

		// What each move replaces is kept until every move is made: a rename that fails after others (a folder out
		// of entries on a full disk, an I/O error) puts the old files back, and a run cut short is finished from it.
		// Swapped with its successor where the file system can, which needs no second link (refused for another
		// user's file where links are protected); otherwise a second link, made before anything moves.
		for (Part& p : parts)
		{
			const bool replaces = std::any_of(p.of.begin(), p.of.end(), [&](size_t i) { return entries[i].old.exists(); });
			const bool swaps = replaces && swapsNames(p.staging, p.mark);
			bool keptFolder = false;
			for (const size_t i : p.of)
			{
				JournalEntry& e = entries[i];
				struct stat old;
				if (!e.old.exists())
					e.road = Road::New;
				else if (swaps)
					e.road = Road::Exchange;
				else if (::lstat(moves[i].to.c_str(), &old) == 0 && S_ISDIR(old.st_mode))
					e.road = Road::Rename;
				else
				{
					e.road = Road::Link;
					e.kept = keptFolderName(p.mark) + "/" + std::to_string(i);
					if (!keptFolder && ::mkdirat(p.staging, keptFolderName(p.mark).c_str(), 0700) != 0 && errno != EEXIST)
						return fail(moves[i], "cannot keep the file it replaces until all are in place: " + systemError(errno));
					keptFolder = true;
					if (::linkat(p.folder, e.target.c_str(), p.staging, e.kept.c_str(), 0) != 0)
						return fail(moves[i], "cannot keep the file it replaces until all are in place: " + systemError(errno));
				}
				p.journal.push_back(e);
			}
		}

		// One flush of everything staged on each file system, so that no name lands before its content.
		for (const auto& [device, folder] : stagedFolders)
		{
			const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
			const int result = fd < 0 ? -1 : ::syncfs(fd);
			const int code = errno;
			if (fd >= 0)
				::close(fd);
			if (result != 0)
				return fail(moves.front(), "cannot flush it to disk: " + systemError(code));
		}

		// From the first journal until the last is gone, signals wait: no handler removes a folder whose set is not
		// whole, and a run stopped meanwhile ends with its set in place.
		SignalHold hold;
		auto dropJournals = [&](Direction direction)
		{
			for (Part& p : parts)
				if (p.written)
					p.written = ::unlinkat(p.staging, journalName(p.mark, direction).c_str(), 0) != 0;
		};
		for (Part& p : parts)
		{
			if (const int code = writeJournal(p.staging, p.mark, p.journal))
			{
				dropJournals(Direction::Finish);
				return fail(moves[p.of.front()], "cannot record the moves into place: " + systemError(code));
			}
			p.written = true;
		}

		for (size_t i = 0; i < moves.size(); ++i)
			if (const int code = makeMove(parts[partOf[i]].folder, parts[partOf[i]].mark, entries[i]))
			{
				// Undone: the journals are turned round first, so that a run cut short meanwhile is undone too.
				for (Part& p : parts)
					if (::renameat(p.staging, journalName(p.mark, Direction::Finish).c_str(), p.staging,
					               journalName(p.mark, Direction::Undo).c_str()) == 0)
						(void)flushToDisk(p.staging);
				for (Part& p : parts)
					warnChanged(folderOf(moves[p.of.front()].to), settle(p.folder, p.mark, p.journal, Direction::Undo));
				if (locks.flush() == 0)
					dropJournals(Direction::Undo);
				return fail(moves[i], systemError(code) + "; nothing was replaced");
			}
		// The renames live in the folders' entries; until they are on disk, the journals stay.
		if (const int code = locks.flush())
			return fail(moves.front(), "cannot flush its folder to disk: " + systemError(code));
		dropJournals(Direction::Finish);
		return true;
	}
} // namespace Quorvane::Staging
