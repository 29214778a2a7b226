#pragma once

#include "host/files/StagingJournal.h"

#include <string>

/// The recovery of a run cut short and the sweep of abandoned staging folders (removeAbandoned in Staging.h).
namespace Quorvane::Staging
{
	/// Removes the staging folders in the folder held open (at `folderPath`, for messages) that provably are abandoned
	/// ones of this user's runs, each set made whole first, as removeAbandoned says. How many were removed.
	int sweepAll(int folder, const std::string& folderPath);

	/// Names the targets in the folder that settling left alone, as changed since, or going with one that did; since
	/// a run was stopped (`stopped`), or while this run moved its files into place.
	void warnLeftAlone(const std::string& folder, const Settled& settled, bool stopped = true);
} // namespace Quorvane::Staging
