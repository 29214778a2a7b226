#pragma once

#include <optional>
#include <string>

/// The checks of a target before anything moves to it (refusal, linkRefusal and the targets of links in Staging.h).
namespace Quorvane::Staging
{
	/// refusal() for the name in the folder held open (at `folderPath`, for messages), as it is now (a link there is
	/// what the move replaces).
	std::optional<std::string> refusalAt(int folder, const std::string& name, bool asFolder, const std::string& folderPath);
} // namespace Quorvane::Staging
