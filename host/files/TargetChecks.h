#pragma once

#include <optional>
#include <string>

#include <sys/types.h>

/// The checks of a target before anything moves to it (refusal, linkRefusal and the targets of links in Staging.h).
namespace Quorvane::Staging
{
	/// refusal() for the name in the folder held open (at `folderPath`, for messages), as it is now (a link there is
	/// what the move replaces).
	std::optional<std::string> refusalAt(int folder, const std::string& name, bool asFolder, const std::string& folderPath);

	/// A user as messages name one: "'nobody' (65534)", or the number alone for one the system does not name.
	std::string userName(uid_t uid);
} // namespace Quorvane::Staging
