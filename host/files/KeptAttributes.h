#pragma once

#include <optional>
#include <string>

struct stat;

/// What a file or folder that replaces another keeps of it.
namespace Quorvane::Staging
{
	/// Gives the staged file or folder (`name` in the staging folder held open, as `now` found it) what the one it
	/// replaces (`target` in the folder held open, at `targetPath`, as `was` found it) has: its user's extended
	/// attributes, owner and group (where the process may set them), permission bits and access ACL. Nothing, or why not.
	std::optional<std::string> takeOver(int staging, const std::string& name, const struct stat& now, int folder, const std::string& target,
	                                    const std::string& targetPath, const struct stat& was);
} // namespace Quorvane::Staging
