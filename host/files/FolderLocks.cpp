#include "host/files/FolderLocks.h"

#include "host/files/StagingJournal.h"

#include <algorithm>
#include <cerrno>
#include <tuple>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

namespace Quorvane::Staging
{
	int lockExclusive(int fd, int how)
	{
		int result;
		do
			result = ::flock(fd, how);
		while (result != 0 && errno == EINTR);
		return result;
	}

	FolderLocks::FolderLocks(const std::vector<int>& folders)
	{
		for (const int folder : folders)
		{
			Descriptor fd(::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
			struct stat info;
			if (fd >= 0 && ::fstat(fd, &info) == 0 && !holds(idOf(info)))
				m_opened.emplace_back(idOf(info), std::move(fd));
		}
		std::sort(m_opened.begin(), m_opened.end(),
		          [](const auto& a, const auto& b)
		          { return std::tie(a.first.device, a.first.inode) < std::tie(b.first.device, b.first.inode); });
		for (const auto& [id, fd] : m_opened)
			// A file system without locks leaves the folder unlocked; the moves run all the same.
			lockExclusive(fd, LOCK_EX);
	}

	int FolderLocks::flush() const
	{
		for (const auto& [id, fd] : m_opened)
			if (const int code = flushToDisk(fd))
				return code;
		return 0;
	}

	bool FolderLocks::holds(const FileId& id) const
	{
		return std::any_of(m_opened.begin(), m_opened.end(), [&](const auto& o) { return o.first == id; });
	}
} // namespace Quorvane::Staging
