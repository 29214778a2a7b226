#include "host/files/StagingExchange.h"

#include <cerrno>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Quorvane::Staging
{
	int renamed(int result)
	{
		return result == 0 ? 0 : errno;
	}

	namespace
	{
		/// Swaps the two names, issued from the side a move is issued from (which tells a move into place from an
		/// undo).
		int swapNames(int folder, const char* target, int staging, const char* staged, Take how)
		{
			return how == Take::Forward ? renamed(::renameat2(staging, staged, folder, target, RENAME_EXCHANGE))
			                            : renamed(::renameat2(folder, target, staging, staged, RENAME_EXCHANGE));
		}

		/// Puts back under its name what came into the staging folder by mistake; `ours` is what was staged there
		/// before (nothing for a rename into a free name). kMetAnother where it went back and the staging folder holds
		/// what it held, else kKeptAnother.
		int putBack(int folder, const char* target, int staging, const char* staged, Take how, const FileStamp& ours)
		{
			if (how != Take::Rename)
			{
				const int code = swapNames(folder, target, staging, staged, how);
				if (code == 0)
					return isSameFile(ours, stampAt(staging, staged)) ? kMetAnother : kKeptAnother;
				// The name was emptied between the two swaps: what came goes back into it, where nothing is now.
				if (code != ENOENT)
					return kKeptAnother;
			}
			struct stat there;
			if (::fstatat(folder, target, &there, AT_SYMLINK_NOFOLLOW) == 0)
				return kKeptAnother;
			return renamedWithoutReplacing(staging, staged, folder, target) == 0 ? kMetAnother : kKeptAnother;
		}
	} // namespace

	int renamedWithoutReplacing(int fromFolder, const char* from, int toFolder, const char* to)
	{
		const int code = renamed(::renameat2(fromFolder, from, toFolder, to, RENAME_NOREPLACE));
		return code == EINVAL ? renamed(::renameat(fromFolder, from, toFolder, to)) : code;
	}

	int takeInto(int folder, const std::string& target, int staging, const std::string& staged, Take how, const FileStamp& expected,
	             bool asRecorded)
	{
		const FileStamp ours = how == Take::Rename ? FileStamp() : stampAt(staging, staged);
		const int code = how == Take::Rename ? renamedWithoutReplacing(folder, target.c_str(), staging, staged.c_str())
		                                     : swapNames(folder, target.c_str(), staging, staged.c_str(), how);
		// Refused for what stands there (another user's folder, which only its owner may move into another folder):
		// that it is not the file recorded is what the user needs to hear.
		if (code != 0)
			return isSameFile(expected, stampAt(folder, target)) ? code : kMetAnother;
		const FileStamp came = stampAt(staging, staged);
		if (isSameFile(expected, came) && (!asRecorded || isStill(expected, came, false)))
			return 0;
		return putBack(folder, target.c_str(), staging, staged.c_str(), how, ours);
	}

	namespace
	{
		/// Looks at what the move just landed at the target, and notes it. The look marks its change time as read: where
		/// file systems keep times finer than the clock's tick once they are read (ext4, xfs, btrfs and tmpfs on Linux
		/// 6.13 and later), a change within the tick of the move then shows a later one.
		void noteLanded(int folder, const std::string& target, LandedNote* landings)
		{
			struct stat landed;
			if (::fstatat(folder, target.c_str(), &landed, AT_SYMLINK_NOFOLLOW) == 0 && landings)
				landings->note(target, landed);
		}
	} // namespace

	int makeMove(int folder, int staging, const JournalEntry& entry, LandedNote* landings)
	{
		const char* from = entry.staged.c_str();
		const char* to = entry.target.c_str();
		int code = 0;
		switch (entry.road)
		{
		case Road::Exchange:
			// Whatever was put at the target since it was recorded is not this run's to take: a swap would hand it to
			// the clean-up of the staging folder.
			code = takeInto(folder, entry.target, staging, entry.staged, Take::Forward, entry.old, false);
			break;
		case Road::New:
			// A file that appeared at the target meanwhile is never replaced, and is named.
			code = renamedWithoutReplacing(staging, from, folder, to);
			if (code == EEXIST || code == ENOTEMPTY)
				code = kMetAnother;
			break;
		case Road::Link:
		case Road::Rename:
			code = renamed(::renameat(staging, from, folder, to));
			break;
		}
		// What a recovery tells the file as it landed by, from one changed since.
		if (code == 0)
			noteLanded(folder, entry.target, landings);
		return code;
	}

	int undoMove(int folder, int staging, const JournalEntry& e, LandedNote* landings)
	{
		int code = 0;
		switch (e.road)
		{
		case Road::Exchange:
			if (!isSameFile(e.old, stampAt(staging, e.staged)))
				return ENOENT;
			if ((code = takeInto(folder, e.target, staging, e.staged, Take::Back, e.fresh, true)) == 0)
				noteLanded(folder, e.target, landings);
			return code;
		case Road::Link:
			// Where names cannot be swapped, what stands at the target is replaced as rename(2) replaces it.
			if (!isSameFile(e.old, stampAt(staging, e.kept)))
				return ENOENT;
			if ((code = renamed(::renameat(staging, e.kept.c_str(), folder, e.target.c_str()))) == 0)
				noteLanded(folder, e.target, landings);
			return code;
		case Road::New:
			return takeInto(folder, e.target, staging, e.staged, Take::Rename, e.fresh, true);
		case Road::Rename:
			break;
		}
		code = takeInto(folder, e.target, staging, e.staged, Take::Rename, e.fresh, true);
		if (code != 0 || ::mkdirat(folder, e.target.c_str(), 0700) != 0)
			return code;
		// Set through a descriptor opened without following a link: another user may have put one at the name since.
		const int made = ::openat(folder, e.target.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
		struct stat info;
		if (made >= 0 && ::fstat(made, &info) == 0 && info.st_uid == ::geteuid())
		{
			(void)::fchown(made, e.oldUid, e.oldGid);
			(void)::fchmod(made, e.oldMode & 07777);
		}
		if (made >= 0)
			::close(made);
		return 0;
	}

	std::string moveError(int code)
	{
		if (code == kMetAnother)
			return "something else was put in its place meanwhile, which is left there";
		if (code == kKeptAnother)
			return "something else was put in its place meanwhile, and again as that went back: what came then cannot go back as its "
			       "name is taken, and is kept in the staging folder";
		return std::generic_category().message(code);
	}
} // namespace Quorvane::Staging
