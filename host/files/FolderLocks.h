#pragma once

#include "host/files/Descriptor.h"

#include <utility>
#include <vector>

namespace Quorvane::Staging
{
	/// flock, again where a signal cut it short; 0, or -1 with errno.
	int lockExclusive(int fd, int how);

	/// The folders held open, each locked through a descriptor of its own (a lock goes with the descriptor, and
	/// two on one folder would wait for each other), once however often it is given, in the order of their device
	/// and inode so that two runs locking the same folders cannot wait for each other.
	class FolderLocks
	{
	public:
		explicit FolderLocks(const std::vector<int>& folders);

		/// Flushes every folder's entries; 0, or errno.
		int flush() const;

	private:
		bool holds(const FileId& id) const;

		std::vector<std::pair<FileId, Descriptor>> m_opened;
	};
} // namespace Quorvane::Staging
