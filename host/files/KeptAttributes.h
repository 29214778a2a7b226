#pragma once

#include <optional>
#include <string>

struct stat;

/// What a file or folder that replaces another keeps of it.
namespace Quorvane::Staging
{
	/// Gives the staged file or folder (`name` in the staging folder held open, as `now` found it) what the one it
	/// replaces (`target` in the folder held open, at `targetPath`, as `was` found it) has, when that one is the
	/// process user's own: its user's extended attributes, group (where the process may set it), permission bits but
	/// set-user-ID and set-group-ID, and access ACL. In a folder someone else may change (Filesystem::othersMayChange),
	/// where another user may have put one of the user's files at the name, only its user's extended attributes, and
	/// its permission bits as far as the file as made has them: no wider, and no group or ACL. Another user's file
	/// hands nothing on: its successor stays as it was made, as mv leaves it. Nothing, or why not.
	std::optional<std::string> takeOver(int staging, const std::string& name, const struct stat& now, int folder, const std::string& target,
	                                    const std::string& targetPath, const struct stat& was);
} // namespace Quorvane::Staging
