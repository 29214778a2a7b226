#pragma once

#include "host/files/Descriptor.h"

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace Quorvane::Staging
{
	/// flock, again where a signal cut it short; 0, or -1 with errno.
	int lockExclusive(int fd, int how);

	/// The file of a folder that runs writing into it lock while they check and move their files there. A run that finds
	/// none makes it (so only those who may write the folder can), open to no one but those who may write the folder, and
	/// the run that holds it removes it when it is done, where it is of that run's user.
	inline constexpr const char* kLockName = ".qvhost.lock";

	/// The folders of a set held open, and the lock of each taken (kLockName), so that runs writing into one folder move
	/// their sets one after the other, while no one who may not write a folder can make a run wait: the folder itself is
	/// not locked, as anyone who may read it could lock it too. A lock another run holds is waited for, up to a bound
	/// that counts every wait of the process (QUORVANE_LOCK_WAIT seconds in all, 600 by default), and a warning says so
	/// once, when a wait has lasted (QUORVANE_LOCK_NOTICE seconds, 2 by default). A folder whose file system takes no
	/// lock, or no new file, is not locked; the moves run all the same. A lock file is made by the run that finds none,
	/// whole (it holds a line of its own) and held before it gets its name, and only that run gives it its group and
	/// mode: one another run made is used as it is (and one of another user left where it is), one of the run's user
	/// that readers could open is waited for while anyone holds it and then made anew in one rename by the run that
	/// holds it, a lock given up as it is looked at is taken anew, and what cannot be a lock file (another name of a
	/// file, a file without that line, empty or not, anything but a file) is left untouched, and named.
	class FolderLocks
	{
	public:
		/// Why the locks are not held, and what the user may do.
		struct Failure
		{
			Failure(std::string why, std::string whatToDo, bool notWaitedFor = false, std::string of = {})
			    : reason(std::move(why))
			    , advice(std::move(whatToDo))
			    , notWaited(notWaitedFor)
			    , folder(std::move(of))
			{
			}
			std::string reason; ///< "another run writing into 'DIR' has held its lock ... for 600 seconds, ..."
			std::string advice; ///< "run this again once that run has ended"
			/// The lock of a folder not waited for was held: nothing is wrong, the locks are only to be taken later.
			bool notWaited;
			std::string folder; ///< the folder whose lock could not be taken
		};

		/// Takes the lock of each folder held open (named `paths`, in the same order, for messages), once however often
		/// it is given, in the order of their device and inode so that two runs locking the same folders cannot wait
		/// for each other. Where `waitsFor` is given, only that folder's lock is waited for: one of another folder that
		/// is held fails the locks at once. Where one cannot be taken, none is held and failure() says why.
		FolderLocks(const std::vector<int>& folders, const std::vector<std::string>& paths, std::optional<int> waitsFor = std::nullopt);
		/// Removes each lock file it holds, then lets it go.
		~FolderLocks();
		FolderLocks(const FolderLocks&) = delete;
		FolderLocks& operator=(const FolderLocks&) = delete;

		/// Flushes every folder's entries; 0, or errno.
		int flush() const;
		/// Why the locks are not held; nothing when they are.
		const std::optional<Failure>& failure() const { return m_failure; }

		/// A folder held open, with the lock file of it this run holds (none where its file system takes none).
		struct Folder
		{
			FileId id;
			Descriptor fd;
			std::string path;
			Descriptor lock;
			FileId lockId;
			int slot = -1;       ///< where a signal that ends the run finds it to remove
			bool waits = true;   ///< whether its lock is waited for while another holds it
			bool removes = true; ///< whether the run removes its lock file as it lets it go: one of the run's user
		};

	private:
		void release();

		std::vector<Folder> m_folders;
		std::optional<Failure> m_failure;
	};
} // namespace Quorvane::Staging
