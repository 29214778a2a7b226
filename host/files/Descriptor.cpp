/*
 * Wraps Linux calls that work on open descriptors, compares files by device and inode, and turns
 * descriptors back into paths through /proc.
 */
#include "host/files/Descriptor.h"

#include <algorithm>
#include <cstring>
#include <filesystem>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace Quorvane::Staging
{
	Descriptor::~Descriptor()
	{
		if (m_fd >= 0)
			::close(m_fd);
	}

	FileId idOf(const struct stat& info)
	{
		return {uint64_t(info.st_dev), uint64_t(info.st_ino)};
	}

	bool isAt(int folder, const char* name, uint64_t device, uint64_t inode)
	{
		struct stat info;
		return ::fstatat(folder, name, &info, AT_SYMLINK_NOFOLLOW) == 0 && uint64_t(info.st_dev) == device &&
		       uint64_t(info.st_ino) == inode;
	}

	bool isEmptyFolder(int dirFd)
	{
		// A stack buffer and the raw system call avoid the allocation opendir would make, which a
		// signal handler must not risk. The alignment lets the records be read in place.
		alignas(dirent64) char buffer[1024];
		::lseek(dirFd, 0, SEEK_SET);
		for (long n; (n = ::syscall(SYS_getdents64, dirFd, buffer, sizeof(buffer))) > 0;)
			for (long at = 0; at < n;)
			{
				const dirent64* e = reinterpret_cast<const dirent64*>(buffer + at);
				at += e->d_reclen;
				if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
					return false;
			}
		return true;
	}

	std::vector<std::string> namesIn(int folder)
	{
		std::vector<std::string> names;
		// Opening "." gives a separate descriptor with its own read position; closedir closes that
		// one and leaves the caller's open.
		DIR* dir = ::fdopendir(::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
		if (!dir)
			return names;
		for (const dirent* e; (e = ::readdir(dir));)
			if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
				names.push_back(e->d_name);
		::closedir(dir);
		std::sort(names.begin(), names.end());
		return names;
	}

	std::string pathOf(int fd)
	{
		return "/proc/self/fd/" + std::to_string(fd);
	}

	std::string whereNow(int fd)
	{
		char where[4096];
		// readlink writes no terminator, so the length it returns bounds the string.
		const ssize_t n = ::readlink(pathOf(fd).c_str(), where, sizeof where - 1);
		const std::string path = n > 0 ? std::string(where, size_t(n)) : std::string();
		const std::string deleted = " (deleted)";
		struct stat info;
		// Pipes and sockets read as "pipe:[N]" or "socket:[N]", without a leading slash. A removed
		// file has no links left, and a removed file or folder gets " (deleted)" appended by the
		// kernel.
		if (path.empty() || path.front() != '/' || (::fstat(fd, &info) == 0 && info.st_nlink == 0) ||
		    (path.size() > deleted.size() && path.compare(path.size() - deleted.size(), deleted.size(), deleted) == 0))
			return {};
		return path;
	}

	std::string pathIn(const std::string& folder, const std::string& name)
	{
		return (std::filesystem::path(folder) / name).string();
	}
} // namespace Quorvane::Staging
