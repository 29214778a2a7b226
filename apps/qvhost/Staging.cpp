#include "apps/qvhost/Staging.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <system_error>

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace Quorvane::QvHost::Staging
{
	namespace
	{
		const char* const kStagingPrefix = ".qvhost-";

		/// The folders a signal handler removes: fixed storage, so the handler neither allocates nor locks. A slot
		/// is filled before it is marked used and unmarked before its folder is removed.
		struct Slot
		{
			std::atomic<bool> used{false};
			char path[4096];
		};
		constexpr int kSlots = 64;
		Slot g_slots[kSlots];
		std::mutex g_slotMutex;
		std::once_flag g_handlersInstalled;

		/// Removes what lies under the open folder, then nothing else: only calls that are safe in a signal handler
		/// on Linux (openat, getdents through readdir on a fresh stream, unlinkat), depth-limited.
		void removeContents(int dirFd, int depth)
		{
			DIR* dir = ::fdopendir(dirFd);
			if (!dir)
			{
				::close(dirFd);
				return;
			}
			while (dirent* e = ::readdir(dir))
			{
				if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0)
					continue;
				if (::unlinkat(::dirfd(dir), e->d_name, 0) == 0)
					continue;
				if (depth > 0)
				{
					const int sub = ::openat(::dirfd(dir), e->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
					if (sub >= 0)
						removeContents(sub, depth - 1);
				}
				::unlinkat(::dirfd(dir), e->d_name, AT_REMOVEDIR);
			}
			::closedir(dir);
		}

		void removeFolderNow(const char* path)
		{
			const int fd = ::open(path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
			if (fd >= 0)
				removeContents(fd, 8);
			::rmdir(path);
		}

		void onSignal(int signal)
		{
			const int savedErrno = errno;
			for (Slot& slot : g_slots)
				if (slot.used.exchange(false))
					removeFolderNow(slot.path);
			errno = savedErrno;
			// The handler was reset to the default on entry: the process ends as the signal meant it to.
			::raise(signal);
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
				action.sa_flags = SA_RESETHAND;
				sigemptyset(&action.sa_mask);
				::sigaction(signal, &action, nullptr);
			}
		}

		bool registerFolder(const std::string& path)
		{
			if (path.size() >= sizeof(Slot::path))
				return false;
			std::lock_guard<std::mutex> lock(g_slotMutex);
			for (Slot& slot : g_slots)
				if (!slot.used.load())
				{
					std::memcpy(slot.path, path.c_str(), path.size() + 1);
					slot.used.store(true);
					return true;
				}
			return false;
		}

		void unregisterFolder(const std::string& path)
		{
			std::lock_guard<std::mutex> lock(g_slotMutex);
			for (Slot& slot : g_slots)
				if (slot.used.load() && path == slot.path)
					slot.used.store(false);
		}

		bool processExists(long pid)
		{
			return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH;
		}
	} // namespace

	long ownerOf(const std::string& name)
	{
		if (name.rfind(kStagingPrefix, 0) != 0)
			return 0;
		const std::string rest = name.substr(std::strlen(kStagingPrefix));
		const size_t dash = rest.find('-');
		if (dash == 0 || dash == std::string::npos || dash > 10 || rest.find_first_not_of("0123456789") != dash)
			return 0;
		const long pid = std::strtol(rest.substr(0, dash).c_str(), nullptr, 10);
		return pid > 0 ? pid : 0;
	}

	int removeStale(const std::string& folder)
	{
		int removed = 0;
		std::error_code ec;
		for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
		{
			const long pid = ownerOf(it->path().filename().string());
			if (pid == 0 || pid == ::getpid() || processExists(pid) || !it->is_directory(ec) || it->is_symlink(ec))
				continue;
			std::error_code removeError;
			if (fs::remove_all(it->path(), removeError) > 0 && !removeError)
				++removed;
		}
		return removed;
	}

	std::string create(const std::string& folder)
	{
		std::call_once(g_handlersInstalled, installHandlers);
		removeStale(folder);
		std::string path = (fs::path(folder) / (kStagingPrefix + std::to_string(::getpid()) + "-XXXXXX")).string();
		// Signals wait while the folder is made and registered, so that none falls between the two.
		sigset_t blocked, previous;
		sigemptyset(&blocked);
		for (int signal : {SIGINT, SIGTERM, SIGHUP})
			sigaddset(&blocked, signal);
		::pthread_sigmask(SIG_BLOCK, &blocked, &previous);
		bool made = ::mkdtemp(path.data()) != nullptr;
		int error = errno;
		if (made && !registerFolder(path))
		{
			::rmdir(path.c_str());
			made = false;
			error = EMFILE;
		}
		::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
		errno = error;
		return made ? path : std::string();
	}

	void remove(const std::string& staging)
	{
		// Removed while still registered: a signal meanwhile finishes the removal instead of skipping it.
		std::error_code ec;
		fs::remove_all(staging, ec);
		unregisterFolder(staging);
	}
} // namespace Quorvane::QvHost::Staging
