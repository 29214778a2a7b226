#include "host/files/KeptAttributes.h"

#include "host/files/Descriptor.h"
#include "host/files/Filesystem.h"

#include <cerrno>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace Quorvane::Staging
{
	using Filesystem::systemError;

	namespace
	{
		/// The value of the extended attribute of the file at the path (one that need not be readable as a file);
		/// nothing, with errno set, when it has none or it cannot be read.
		std::optional<std::vector<char>> attribute(const std::string& path, const char* name)
		{
			std::vector<char> value(4096);
			ssize_t size = ::getxattr(path.c_str(), name, value.data(), value.size());
			if (size < 0 && errno == ERANGE && (size = ::getxattr(path.c_str(), name, nullptr, 0)) > 0)
			{
				value.resize(size_t(size));
				size = ::getxattr(path.c_str(), name, value.data(), value.size());
			}
			if (size < 0)
				return std::nullopt;
			value.resize(size_t(size));
			return value;
		}

		/// Gives the staged file the user's extended attributes of the file at the path (as `cp --preserve=xattr`
		/// does); those this user may not read are not the user's to keep. Nothing, or why not.
		std::optional<std::string> takeOverAttributes(int staged, const std::string& old)
		{
			std::vector<char> names(4096);
			ssize_t size = ::listxattr(old.c_str(), names.data(), names.size());
			if (size < 0 && errno == ERANGE && (size = ::listxattr(old.c_str(), nullptr, 0)) > 0)
			{
				names.resize(size_t(size));
				size = ::listxattr(old.c_str(), names.data(), names.size());
			}
			for (ssize_t at = 0; at < size; at += ssize_t(std::strlen(names.data() + at)) + 1)
			{
				const char* name = names.data() + at;
				if (std::strncmp(name, "user.", 5) != 0)
					continue;
				const std::optional<std::vector<char>> value = attribute(old, name);
				if (value && ::fsetxattr(staged, name, value->data(), value->size(), 0) != 0)
					return "cannot give it the extended attribute '" + std::string(name) +
					       "' of the file it replaces: " + systemError(errno);
			}
			return std::nullopt;
		}
	} // namespace

	std::optional<std::string> takeOver(int staging, const std::string& name, const struct stat& now, int folder, const std::string& target,
	                                    const std::string& targetPath, const struct stat& was)
	{
		const Descriptor staged(::openat(staging, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
		// The file replaced is read through a descriptor that names it without opening it for reading.
		const Descriptor old(::openat(folder, target.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
		struct stat oldNow, stagedNow;
		if (staged < 0 || ::fstat(staged, &stagedNow) != 0 || idOf(stagedNow) != idOf(now))
			return "its staged copy cannot be opened: " + systemError(errno);
		if (old < 0 || ::fstat(old, &oldNow) != 0 || idOf(oldNow) != idOf(was))
			return std::string("the file it replaces changed while it was checked");
		// Only the user's own file hands anything on. Another user's is replaced as mv replaces it: by the user's
		// file as it was made (with the umask, and the folder's group where the folder gives its own), so that what
		// that user planted (a mode open to all, an access list naming that user, set-id bits, an owner) goes with it.
		if (oldNow.st_uid != ::geteuid())
			return std::nullopt;
		// In a folder someone else may change, the user's file at the name may be one that user put there (renamed
		// from elsewhere, with a mode or an access list the user gave it for another purpose): it hands on no more
		// access than the new file has as it was made, nor its group or access list.
		struct stat in;
		const bool othersMay = ::fstat(folder, &in) != 0 || Filesystem::othersMayChange(in);
		// Through the descriptor, where the system shows one.
		static const bool throughDescriptor = ::access("/proc/self/fd", X_OK) == 0;
		const std::string oldPath = throughDescriptor ? pathOf(old) : targetPath;
		// The user's attributes while the staged file is still writable by its owner, which setting them asks.
		if (const std::optional<std::string> why = takeOverAttributes(staged, oldPath))
			return why;
		// The group then, where the user may give it (a change of group may clear set-id bits; the mode comes after).
		const bool group = !othersMay && was.st_gid != now.st_gid;
		if (group)
			(void)::fchown(staged, static_cast<uid_t>(-1), was.st_gid);
		// No set-user-ID or set-group-ID bit is handed on; a folder keeps the set-group-ID bit it was made with, which
		// gives what is made in it the group a file made in the folder takes.
		const mode_t mode =
		    (othersMay ? was.st_mode & now.st_mode & 0777 : was.st_mode & 01777) | (S_ISDIR(now.st_mode) ? now.st_mode & S_ISGID : 0);
		// A folder of a group the user is not of would lose that bit with any change of its mode: where others may
		// change the folder, it keeps the mode mkdir gave it, no wider than a new folder's there.
		const bool keepsMade =
		    othersMay && S_ISDIR(now.st_mode) && (now.st_mode & S_ISGID) && !Filesystem::modeChangeKeepsGroupBit(now.st_gid);
		if (((now.st_mode & 07777) != mode || group) && !keepsMade)
			if (::fchmod(staged, mode) != 0)
				return "cannot give it the mode of the file it replaces: " + systemError(errno);
		if (othersMay)
			return std::nullopt;
		// The ACL last: setting it sets the group bits of the mode to its mask, as the old file has them.
		static const char* const acl = "system.posix_acl_access";
		if (const std::optional<std::vector<char>> value = attribute(oldPath, acl))
		{
			if (::fsetxattr(staged, acl, value->data(), value->size(), 0) != 0 && errno != ENOTSUP)
				return "cannot give it the access list of the file it replaces: " + systemError(errno);
		}
		else // none: nor has its successor one it took from the staging folder
			(void)::fremovexattr(staged, acl);
		return std::nullopt;
	}
} // namespace Quorvane::Staging
