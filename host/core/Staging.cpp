#include "host/core/Staging.h"

#include "host/core/Filesystem.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <system_error>
#include <tuple>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace Quorvane::Staging
{
	using Filesystem::systemError;

	namespace
	{
		const char* const kPrefix = ".qvhost-";
		constexpr size_t kRandomLength = 6; // mkdtemp's XXXXXX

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

		/// Removes what lies under the open folder and closes it: only system calls, which are safe in a signal handler
		/// (no opendir, which allocates), depth-limited. Entries are read again after removals, which may move them.
		void removeContents(int dirFd, int depth)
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
						if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0)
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
							removeContents(sub, depth - 1);
						removed = ::unlinkat(dirFd, e->d_name, AT_REMOVEDIR) == 0 || removed;
					}
				if (!removed)
					break;
			}
			::close(dirFd);
		}

		void removeFolderNow(const char* path)
		{
			const int fd = ::open(path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
			if (fd >= 0)
				removeContents(fd, 8);
			::rmdir(path);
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
			for (int signal : {SIGINT, SIGTERM, SIGHUP})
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
				for (int other : {SIGINT, SIGTERM, SIGHUP})
					sigaddset(&action.sa_mask, other);
				::sigaction(signal, &action, nullptr);
			}
		}

		/// While it lives, SIGINT, SIGTERM and SIGHUP wait; one that came meanwhile ends the process when the last
		/// hold goes. Any thread may take the signal, so a mask of this thread alone would not do.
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
				std::vector<std::tuple<dev_t, ino_t, int>> opened;
				for (const std::string& folder : folders)
				{
					const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
					struct stat info;
					if (fd < 0)
						continue;
					if (::fstat(fd, &info) != 0 ||
					    std::any_of(opened.begin(), opened.end(),
					                [&](const auto& o) { return std::get<0>(o) == info.st_dev && std::get<1>(o) == info.st_ino; }))
					{
						::close(fd);
						continue;
					}
					opened.emplace_back(info.st_dev, info.st_ino, fd);
				}
				std::sort(opened.begin(), opened.end());
				for (const auto& o : opened)
				{
					// A file system without locks leaves the folder unlocked; the moves run all the same.
					lockExclusive(std::get<2>(o), LOCK_EX);
					m_fds.push_back(std::get<2>(o));
				}
			}
			~FolderLocks()
			{
				for (int fd : m_fds)
					::close(fd);
			}
			FolderLocks(const FolderLocks&) = delete;
			FolderLocks& operator=(const FolderLocks&) = delete;
			const std::vector<int>& fds() const { return m_fds; }

		private:
			std::vector<int> m_fds;
		};

		/// What a move replaced: its status (a mode of 0 when nothing was there) and, for a file, a second link to it.
		struct Kept
		{
			struct stat old = {};
			std::string copy;
		};

		/// Undoes the first `done` moves, last first: each old file, or empty folder, is back where it was, and what
		/// replaced nothing goes back into its staging folder.
		void putBack(const std::vector<Move>& moves, const std::vector<Kept>& kept, size_t done)
		{
			for (size_t i = done; i-- > 0;)
			{
				const Move& m = moves[i];
				if (!kept[i].copy.empty())
					(void)::rename(kept[i].copy.c_str(), m.to.c_str());
				else if (::rename(m.to.c_str(), m.from.c_str()) == 0 && S_ISDIR(kept[i].old.st_mode) &&
				         ::mkdir(m.to.c_str(), kept[i].old.st_mode & 07777) == 0)
				{
					(void)::chown(m.to.c_str(), kept[i].old.st_uid, kept[i].old.st_gid);
					(void)::chmod(m.to.c_str(), kept[i].old.st_mode & 07777);
				}
			}
		}
	} // namespace

	int removeAbandoned(const std::string& folder)
	{
		int removed = 0;
		std::error_code ec;
		for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
		{
			const std::string name = it->path().filename().string();
			struct stat info;
			if (!isStagingName(name) || ::lstat(it->path().c_str(), &info) != 0 || !S_ISDIR(info.st_mode))
				continue;
			const int mark = ::open((it->path() / name).c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
			if (mark < 0)
				continue;
			// Its owner holds the lock while it lives, from before the mark has its name.
			if (::fstat(mark, &info) == 0 && S_ISREG(info.st_mode) && ::flock(mark, LOCK_EX | LOCK_NB) == 0)
			{
				std::error_code removeError;
				if (fs::remove_all(it->path(), removeError) > 0 && !removeError)
					++removed;
			}
			::close(mark);
		}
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
		std::error_code ec;
		fs::remove_all(staging, ec);
		const int mark = unregisterFolder(staging);
		if (mark >= 0)
			::close(mark);
	}

	bool holds(const std::string& folder)
	{
		const std::string normal = fs::path(folder).lexically_normal().string();
		std::lock_guard<std::mutex> lock(g_slotMutex);
		for (const Slot& slot : g_slots)
		{
			if (!slot.used.load())
				continue;
			const std::string staging = fs::path(slot.path).lexically_normal().string();
			if (normal.compare(0, staging.size(), staging) == 0 && (normal.size() == staging.size() || normal[staging.size()] == '/'))
				return true;
		}
		return false;
	}

	bool isMark(const std::string& staging, const std::string& name)
	{
		return name == fs::path(staging).filename().string();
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
		// As the kernel follows links: no more than 40 in a row.
		fs::path at(path);
		for (int hop = 0; hop < 40; ++hop)
		{
			std::error_code ec;
			if (!fs::is_symlink(fs::symlink_status(at, ec)))
				break;
			const fs::path next = fs::read_symlink(at, ec);
			if (ec)
				break;
			// Not normalised: ".." after a folder that is itself a link leads where the kernel takes it.
			at = next.is_absolute() ? next : at.parent_path() / next;
		}
		return at.string();
	}

	std::optional<std::string> refusal(const std::string& target, bool folder)
	{
		std::error_code ec;
		if (!folder)
		{
			if (fs::is_directory(target, ec))
				return std::string("it is a folder");
			return std::nullopt;
		}
		const fs::file_status status = fs::symlink_status(target, ec);
		if (!fs::exists(status))
			return std::nullopt;
		if (!fs::is_directory(status) || !fs::is_empty(target, ec))
			return std::string("it exists and is not an empty folder");
		return std::nullopt;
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

		// Every target is checked, and takes over the old one's mode, before anything moves.
		std::vector<std::pair<dev_t, std::string>> stagedFolders; // one per file system, to flush
		for (const Move& m : moves)
		{
			struct stat staged, old;
			if (::lstat(m.from.c_str(), &staged) != 0)
				return fail(m, "its staged copy is gone: " + systemError(errno));
			if (std::optional<std::string> why = refusal(m.to, S_ISDIR(staged.st_mode)))
				return fail(m, *why);
			if (std::none_of(stagedFolders.begin(), stagedFolders.end(), [&](const auto& f) { return f.first == staged.st_dev; }))
				stagedFolders.emplace_back(staged.st_dev, folderOf(m.from));
			if (::lstat(m.to.c_str(), &old) != 0 || (old.st_mode & S_IFMT) != (staged.st_mode & S_IFMT))
				continue;
			// The owner first: a change of owner may clear set-id bits that the mode then sets again.
			if (old.st_uid != staged.st_uid || old.st_gid != staged.st_gid)
				if (::chown(m.from.c_str(), old.st_uid, old.st_gid) != 0)
					(void)::chown(m.from.c_str(), static_cast<uid_t>(-1), old.st_gid); // the group at least, where ours
			if ((old.st_mode & 07777) != (staged.st_mode & 07777) || old.st_uid != staged.st_uid || old.st_gid != staged.st_gid)
				if (::chmod(m.from.c_str(), old.st_mode & 07777) != 0)
					return fail(m, "cannot give it the mode of the file it replaces: " + systemError(errno));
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

		// What each move replaces is kept, as a second link in the staging folder, until every move is done: a rename
		// that fails after others (a folder out of entries on a full disk, an I/O error) puts the old files back.
		// Made before anything moves, so a failure to keep them moves nothing.
		std::vector<Kept> kept;
		kept.reserve(moves.size());
		std::map<std::string, std::string> keptFolders; // by staging folder
		for (const Move& m : moves)
		{
			Kept k;
			if (::lstat(m.to.c_str(), &k.old) == 0)
			{
				if (!S_ISDIR(k.old.st_mode))
				{
					std::string& into = keptFolders[folderOf(m.from)];
					if (into.empty())
					{
						std::string made = (fs::path(folderOf(m.from)) / "old-XXXXXX").string();
						if (!::mkdtemp(made.data()))
							return fail(m, "cannot keep the file it replaces until all are in place: " + systemError(errno));
						into = made;
					}
					k.copy = (fs::path(into) / std::to_string(kept.size())).string();
					if (::link(m.to.c_str(), k.copy.c_str()) != 0)
						return fail(m, "cannot keep the file it replaces until all are in place: " + systemError(errno));
				}
			}
			kept.push_back(std::move(k));
		}

		SignalHold hold;
		for (size_t i = 0; i < moves.size(); ++i)
			if (::rename(moves[i].from.c_str(), moves[i].to.c_str()) != 0)
			{
				const int code = errno;
				putBack(moves, kept, i);
				return fail(moves[i], systemError(code) + "; nothing was replaced");
			}
		// The renames live in the folders' entries. File systems that cannot flush a folder say EINVAL.
		for (const int fd : locks.fds())
			if (::fsync(fd) != 0 && errno != EINVAL)
				return fail(moves.front(), "cannot flush its folder to disk: " + systemError(errno));
		return true;
	}
} // namespace Quorvane::Staging
