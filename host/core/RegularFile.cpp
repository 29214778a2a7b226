#include "host/core/RegularFile.h"

#include <cerrno>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Quorvane::Filesystem
{
	namespace
	{
		/// Nothing for a regular file; otherwise what the path is instead.
		std::optional<std::string> irregularKind(mode_t mode)
		{
			if (S_ISREG(mode))
				return std::nullopt;
			if (S_ISDIR(mode))
				return std::string("it is a folder");
			if (S_ISFIFO(mode))
				return std::string("it is a FIFO, not a regular file");
			if (S_ISCHR(mode) || S_ISBLK(mode))
				return std::string("it is a device, not a regular file");
			if (S_ISSOCK(mode))
				return std::string("it is a socket, not a regular file");
			return std::string("it is not a regular file");
		}
	} // namespace

	std::string systemError(int code)
	{
		return std::generic_category().message(code);
	}

	std::string reasonOfOpenFailure(int code)
	{
		return code == ENOENT || code == ENOTDIR ? std::string("no such file") : systemError(code);
	}

	std::optional<std::string> whyNotRegularFile(const std::string& path)
	{
		struct stat info;
		if (path.empty() || ::stat(path.c_str(), &info) != 0)
			return reasonOfOpenFailure(path.empty() ? ENOENT : errno);
		return irregularKind(info.st_mode);
	}

	int openRegularFile(const std::string& path, std::string* error)
	{
		auto refuse = [&](std::string reason)
		{
			if (error)
				*error = std::move(reason);
			return -1;
		};
		// Checked before opening, so that a device is never opened at all; opened without waiting, so that a
		// FIFO put in place after the check is seen for what it is instead of blocking until a writer comes.
		if (auto why = whyNotRegularFile(path))
			return refuse(*why);
		const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
		if (fd < 0)
			return refuse(reasonOfOpenFailure(errno));
		struct stat info;
		const std::optional<std::string> why = ::fstat(fd, &info) != 0 ? systemError(errno) : irregularKind(info.st_mode);
		if (why)
		{
			::close(fd);
			return refuse(*why);
		}
		const int flags = ::fcntl(fd, F_GETFL);
		if (flags >= 0)
			::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
		return fd;
	}
} // namespace Quorvane::Filesystem
