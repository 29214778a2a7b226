#include "host/imaging/io/FilesRead.h"

#include "host/core/RegularFile.h"

#include <fmt/core.h>

#include <algorithm>
#include <cerrno>

#include <sys/stat.h>
#include <unistd.h>

namespace Quorvane::ImageIo
{
	namespace
	{
		int64_t nanoseconds(const struct timespec& t)
		{
			return int64_t(t.tv_sec) * 1000000000 + int64_t(t.tv_nsec);
		}

		FileState stateOf(const struct stat& info)
		{
			return {uint64_t(info.st_dev), uint64_t(info.st_ino), uint64_t(std::max<off_t>(info.st_size, 0)), nanoseconds(info.st_mtim),
			        nanoseconds(info.st_ctim)};
		}
	} // namespace

	FileState FileState::of(const std::string& path)
	{
		struct stat info;
		return ::stat(path.c_str(), &info) == 0 ? stateOf(info) : FileState();
	}

	FileState FileState::of(int fd)
	{
		struct stat info;
		return ::fstat(fd, &info) == 0 ? stateOf(info) : FileState();
	}

	std::string changedWhileRead(const std::string& which, const FileState& before, const FileState& now)
	{
		std::string how;
		if (!now.exists())
			how = "it was removed";
		else if (now.device != before.device || now.inode != before.inode)
			how = "another file took its name";
		else if (now.size != before.size)
			how = fmt::format("it held {} bytes as the reading began, and holds {} now", before.size, now.size);
		else
			how = "it was written to meanwhile";
		return fmt::format("{} changed while it was read: {}", which, how);
	}

	void FilesRead::add(const std::string& path, const std::string& which)
	{
		if (std::none_of(m_files.begin(), m_files.end(), [&](const Entry& e) { return e.path == path; }))
			m_files.push_back({path, which, FileState::of(path)});
	}

	std::optional<std::string> FilesRead::changed() const
	{
		for (const Entry& e : m_files)
			if (const FileState now = FileState::of(e.path); now != e.state)
				return changedWhileRead(e.which, e.state, now);
		return std::nullopt;
	}

	void FilesRead::check() const
	{
		if (const std::optional<std::string> why = changed())
			throw FileChanged(*why);
	}

	size_t readAt(int fd, uint64_t offset, void* out, size_t size)
	{
		auto* to = static_cast<uint8_t*>(out);
		size_t done = 0;
		while (done < size)
		{
			const ssize_t n = ::pread(fd, to + done, std::min<size_t>(size - done, size_t(1) << 30), off_t(offset + done));
			if (n < 0 && errno == EINTR)
				continue;
			if (n < 0)
				throw std::runtime_error("the file cannot be read: " + Filesystem::systemError(errno));
			if (n == 0)
				break;
			done += size_t(n);
		}
		return done;
	}
} // namespace Quorvane::ImageIo
