#pragma once

#include <string>

namespace Quorvane::QvHost::Staging
{
	/// Creates a hidden staging folder ".qvhost-<pid>-XXXXXX" in the folder and registers it for removal when
	/// the process is interrupted or terminated (SIGINT, SIGTERM, SIGHUP: the folder goes, then the signal takes
	/// its usual course). Staging folders in the same folder whose process no longer exists, left by a run killed
	/// outright, are removed first. Returns the new folder's path, or an empty text (errno set) on failure.
	std::string create(const std::string& folder);

	/// Unregisters the staging folder and removes it with everything in it.
	void remove(const std::string& staging);

	/// Removes the staging folders in the folder whose owning process is gone; returns how many.
	int removeStale(const std::string& folder);

	/// The owner's process id that the name of a staging folder carries; 0 when the name is not one of ours.
	long ownerOf(const std::string& name);
} // namespace Quorvane::QvHost::Staging
