#include "host/files/TargetChecks.h"

#include "host/files/Descriptor.h"
#include "host/files/Filesystem.h"
#include "host/files/Staging.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <functional>
#include <iterator>
#include <system_error>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace Quorvane::Staging
{
	namespace
	{
		/// Follows the chain of links at the path as the kernel does (no more than 40 in a row, a relative one taken from
		/// the link's own folder); `visit` sees each link before it is followed and may stop there. Where it ends.
		fs::path followLinks(const std::string& path, const std::function<bool(const fs::path& link, const struct stat& info)>& visit)
		{
			fs::path at(path);
			for (int hop = 0; hop < 40; ++hop)
			{
				struct stat info;
				if (::lstat(at.c_str(), &info) != 0 || !S_ISLNK(info.st_mode) || !visit(at, info))
					break;
				std::error_code ec;
				const fs::path next = fs::read_symlink(at, ec);
				if (ec)
					break;
				// Not normalised: ".." after a folder that is itself a link leads where the kernel takes it.
				at = next.is_absolute() ? next : at.parent_path() / next;
			}
			return at;
		}

		/// "'nobody' (65534)" through the system's reentrant lookup of an account (`getpwuid_r`, `getgrgid_r`), or the
		/// number alone for one the system does not name.
		template <typename Entry, typename Id, typename Lookup, typename Name>
		std::string accountName(Id id, Lookup lookup, Name Entry::*name)
		{
			std::vector<char> buffer(16384);
			Entry entry, *found = nullptr;
			if (lookup(id, &entry, buffer.data(), buffer.size(), &found) == 0 && found)
				return "'" + std::string(entry.*name) + "' (" + std::to_string(id) + ")";
			return std::to_string(id);
		}

		/// Another user's file in a folder with the sticky bit: in one anyone may write, written over only when it is
		/// the folder's owner's, as the system opens a file there (fs.protected_regular), whoever runs, root too;
		/// in one that is not the process' own, replaced by no one but its owner.
		std::optional<std::string> ownedElsewhere(const struct stat& file, const struct stat& folder, const std::string& folderPath)
		{
			const uid_t self = ::geteuid();
			if (file.st_uid == self || !(folder.st_mode & S_ISVTX))
				return std::nullopt;
			if ((folder.st_mode & S_IWOTH) && file.st_uid != folder.st_uid)
				return "it belongs to user " + userName(file.st_uid) + ", in '" + folderPath +
				       "', a folder anyone may write with the sticky bit; a file there is replaced only when it belongs to the user of the "
				       "run or to the folder's owner, as the system opens files there (fs.protected_regular)";
			if (self == 0 || folder.st_uid == self)
				return std::nullopt;
			return "it belongs to user " + userName(file.st_uid) + ", and its folder lets only a file's owner replace it (the folder's sticky bit)";
		}

		std::string groupName(gid_t gid) { return accountName<struct group>(gid, ::getgrgid_r, &group::gr_name); }

		/// Who besides the user of the run may change the folder (Filesystem::othersMayChange), as a refusal names the
		/// folder ("a folder anyone may write").
		std::string othersWhoChange(const struct stat& folder)
		{
			if (folder.st_mode & S_IWOTH)
				return std::string("a folder anyone may write");
			if (folder.st_mode & S_IWGRP)
				return "a folder the group " + groupName(folder.st_gid) + " may write";
			return "a folder of user " + userName(folder.st_uid);
		}

		/// Whether the system follows a link in a sticky folder anyone may write only when it belongs to the follower or
		/// to the folder's owner (fs.protected_symlinks), as this machine is set now.
		bool systemProtectsLinks()
		{
			char value[16] = {};
			const Descriptor setting(::open("/proc/sys/fs/protected_symlinks", O_RDONLY | O_CLOEXEC));
			return setting >= 0 && ::read(setting, value, sizeof value - 1) > 0 && std::atoi(value) != 0;
		}

		/// What a file of the mode is when it is none that data is written to: "a named pipe (FIFO)"; null otherwise.
		const char* specialKind(mode_t mode)
		{
			return S_ISFIFO(mode)   ? "a named pipe (FIFO)"
			       : S_ISCHR(mode)  ? "a character device"
			       : S_ISBLK(mode)  ? "a block device"
			       : S_ISSOCK(mode) ? "a socket"
			                        : nullptr;
		}
	} // namespace

	std::string userName(uid_t uid)
	{
		return accountName<struct passwd>(uid, ::getpwuid_r, &passwd::pw_name);
	}

	std::optional<std::string> refusalAt(int folder, const std::string& name, bool asFolder, const std::string& folderPath)
	{
		struct stat target, self;
		if (::fstatat(folder, name.c_str(), &target, AT_SYMLINK_NOFOLLOW) != 0 || ::fstat(folder, &self) != 0)
			return std::nullopt;
		if (const char* kind = specialKind(target.st_mode))
			return "it is " + std::string(kind);
		if (!asFolder && S_ISDIR(target.st_mode))
			return std::string("it is a folder");
		if (asFolder)
		{
			const Descriptor inside(
			    S_ISDIR(target.st_mode) ? ::openat(folder, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC) : -1);
			if (inside < 0 || !isEmptyFolder(inside))
				return std::string("it exists and is not an empty folder");
		}
		return ownedElsewhere(target, self, folderPath);
	}

	HeldFolder::HeldFolder(Descriptor fd, const FileId& id, const std::string& path)
	    : m_fd(std::move(fd))
	    , m_id(id)
	    , m_path(path)
	{
	}

	std::optional<HeldFolder> HeldFolder::open(const std::string& path, std::string* why)
	{
		auto failed = [&](int code, const std::string& reason = {}) -> std::optional<HeldFolder>
		{
			if (why)
				*why = !reason.empty()                     ? reason
				       : code == ENOENT || code == ENOTDIR ? "the folder '" + path + "' does not exist"
				                                           : "the folder '" + path + "' cannot be opened: " + Filesystem::systemError(code);
			errno = code;
			return std::nullopt;
		};
		// The names still to walk, the next first; a link met puts what it holds in front of them.
		std::deque<std::string> names;
		auto push = [&names](const std::string& text)
		{
			std::vector<std::string> parts;
			for (size_t at = 0; at <= text.size();)
			{
				const size_t end = std::min(text.find('/', at), text.size());
				if (end > at)
					parts.emplace_back(text, at, end - at);
				at = end + 1;
			}
			names.insert(names.begin(), parts.begin(), parts.end());
		};
		if (path.empty())
			return failed(ENOENT);
		Descriptor at(::open(path.front() == '/' ? "/" : ".", O_PATH | O_DIRECTORY | O_CLOEXEC));
		if (at < 0)
			return failed(errno);
		push(path);
		fs::path walked = path.front() == '/' ? fs::path("/") : fs::path();
		for (int links = 0; !names.empty();)
		{
			const std::string name = names.front();
			names.pop_front();
			if (name == ".")
				continue;
			Descriptor next(::openat(at, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
			struct stat info, in;
			if (next < 0 || ::fstat(next, &info) != 0)
				return failed(errno);
			walked /= name;
			if (!S_ISLNK(info.st_mode))
			{
				if (!S_ISDIR(info.st_mode))
					return failed(ENOTDIR);
				at = std::move(next);
				continue;
			}
			// A link is followed as linkRefusal follows one, decided on this link in the folder held: in a folder
			// someone else may change, only the user's own.
			if (::fstat(at, &in) != 0)
				return failed(errno);
			if (info.st_uid != ::geteuid() && Filesystem::othersMayChange(in))
				return failed(EACCES, "it leads through the link '" + walked.string() + "' that belongs to user " + userName(info.st_uid) +
				                          ", in '" + (walked.has_parent_path() ? walked.parent_path().string() : std::string(".")) + "', " +
				                          othersWhoChange(in) + "; such a link is followed only when it belongs to the user of the run");
			if (++links > 40)
				return failed(ELOOP);
			// What this link holds, read through the descriptor that names it.
			std::vector<char> target(PATH_MAX + 1);
			const ssize_t n = ::readlinkat(next, "", target.data(), target.size());
			if (n <= 0 || size_t(n) >= target.size())
				return failed(n < 0 ? errno : ENOENT);
			const std::string leads(target.data(), size_t(n));
			push(leads);
			walked = walked.parent_path();
			if (leads.front() == '/')
			{
				at = Descriptor(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
				walked = "/";
				if (at < 0)
					return failed(errno);
			}
		}
		// Held readable: the staging folder is made, swept and flushed through it.
		Descriptor held(::openat(at, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
		struct stat info;
		if (held < 0 || ::fstat(held, &info) != 0)
			return failed(errno);
		return HeldFolder(std::move(held), idOf(info), path);
	}

	std::optional<std::string> folderMoved(int fd, const FileId& id, const std::string& path)
	{
		struct stat now;
		if (::stat(path.c_str(), &now) == 0 && idOf(now) == id)
			return std::nullopt;
		const std::string where = whereNow(fd);
		if (where.empty())
			return "the folder '" + path + "' was removed or replaced while the run worked, and '" + path +
			       "' is no longer the folder this run checked";
		return "the folder '" + path + "' was renamed or replaced while the run worked: the folder this run checked is now '" + where +
		       "', and '" + path + "' is no longer it";
	}

	std::optional<std::string> HeldFolder::moved() const
	{
		return folderMoved(m_fd, m_id, m_path);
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
		return followLinks(path, [](const fs::path&, const struct stat&) { return true; }).string();
	}

	std::optional<std::string> linkRefusal(const std::string& path, Naming naming)
	{
		std::optional<std::string> why;
		// Whether the link may not be followed: one in a folder someone else may change (another user owns it, or a
		// group or anyone may write it) that is not the user's own. That user, or one of the others, could lead the
		// write to any file the run may write, or the run's data into a file of their own; root is no exception.
		auto refused = [&](const fs::path& link, const struct stat& info)
		{
			const fs::path folder = link.has_parent_path() ? link.parent_path() : fs::path(".");
			struct stat held;
			if (::stat(folder.c_str(), &held) != 0 || info.st_uid == ::geteuid() || !Filesystem::othersMayChange(held))
				return false;
			const bool sticky = (held.st_mode & S_ISVTX) && (held.st_mode & S_IWOTH);
			// Where the system itself refuses to follow it, the refusal says so.
			static const bool protects = systemProtectsLinks();
			const bool asTheSystem = sticky && protects && info.st_uid != held.st_uid;
			std::error_code ec;
			const fs::path resolved = fs::weakly_canonical(fs::absolute(path, ec), ec);
			why = (link == fs::path(path) ? std::string("it is a link") : "it leads through the link '" + link.string() + "'") +
			      " that belongs to user " + userName(info.st_uid) + ", in '" + folder.string() + "', " +
			      (sticky ? "a folder anyone may write with the sticky bit" : othersWhoChange(held)) +
			      "; such a link is followed only when it belongs to the user of the run, " +
			      (asTheSystem ? "as the system follows links there (fs.protected_symlinks)"
			                   : "as another user's link there could lead the output to any file the run may write") +
			      ": to write where it leads, give that path ('" + (ec ? fileTarget(path) : resolved.string()) + "')";
			return true;
		};
		// The folders on the way to a name, each of which may be a link too.
		auto refusedOnTheWay = [&](const fs::path& at)
		{
			fs::path prefix;
			for (auto it = at.begin(); it != at.end() && std::next(it) != at.end(); ++it)
			{
				prefix /= *it;
				struct stat info;
				if (*it != "." && *it != ".." && ::lstat(prefix.c_str(), &info) == 0 && S_ISLNK(info.st_mode) && refused(prefix, info))
					return true;
			}
			return false;
		};
		const fs::path end = followLinks(path, [&](const fs::path& link, const struct stat& info)
		                                 { return !refusedOnTheWay(link) && !refused(link, info); });
		if (!why)
			refusedOnTheWay(end);
		// A name the user did not give is written through no link but the user's own, whoever owns the folder.
		struct stat info;
		if (!why && naming == Naming::Derived && ::lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode) && info.st_uid != ::geteuid())
			why = "it is a link that belongs to user " + userName(info.st_uid) +
			      "; a file named after an output (a companion, a frame or a part) is written through a link only when the link "
			      "belongs to the user of the run";
		return why;
	}

	std::optional<std::string> refusal(const std::string& target, bool folder)
	{
		// What a link there names, for a file: a pipe or a device is never replaced by what is written for it.
		struct stat info;
		if ((folder || ::stat(target.c_str(), &info) != 0) && ::lstat(target.c_str(), &info) != 0)
			return std::nullopt;
		if (const char* kind = specialKind(info.st_mode))
			return "it is " + std::string(kind);
		std::error_code ec;
		if (!folder && S_ISDIR(info.st_mode))
			return std::string("it is a folder");
		if (folder && (!S_ISDIR(info.st_mode) || !fs::is_empty(target, ec)))
			return std::string("it exists and is not an empty folder");
		const fs::path parent = fs::path(target).parent_path();
		struct stat file, in;
		if (::lstat(target.c_str(), &file) != 0 || ::stat(parent.empty() ? "." : parent.c_str(), &in) != 0)
			return std::nullopt;
		return ownedElsewhere(file, in, parent.empty() ? std::string(".") : parent.string());
	}
} // namespace Quorvane::Staging
