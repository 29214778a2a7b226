#pragma once

#include "host/files/StagingJournal.h"

#include <string>
#include <vector>

/// The recovery of a run cut short and the sweep of abandoned staging folders (removeAbandoned in Staging.h).
namespace Quorvane::Staging
{
	/// Removes the staging folders in the folder held open (at `folderPath`, for messages) that provably are abandoned
	/// ones of this user's runs, each set made whole first, as removeAbandoned says. How many were removed.
	int sweepAll(int folder, const std::string& folderPath);

	/// Names the targets of the folder that settling left alone or put back, and the groups it could settle neither
	/// way, whose other versions the staging folder (at `staging`) keeps; `failed` says why such a group could not be
	/// finished where none of its files changed (a move that failed); changes since a run was stopped (`stopped`), or
	/// while this run moved its files into place.
	void warnLeftAlone(const std::string& folder, const std::string& staging, const Settled& settled, const std::string& failed = {},
	                   bool stopped = true);

	/// quotedList ("'a', 'b' and 'c'") of the first few, then how many more: "'a', 'b', 'c' and 1997 more"; so that
	/// what another user may plant by the thousand, or a set of thousands of files, does not bury the warnings that
	/// matter.
	std::string namedFew(const std::vector<std::string>& items);
} // namespace Quorvane::Staging
