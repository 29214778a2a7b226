#pragma once

#include <optional>
#include <string>
#include <vector>

namespace Quorvane::Staging
{
	/// Creates a hidden staging folder ".qvhost-XXXXXX" in the folder, where a run writes files before they move
	/// into place. The folder holds a mark file of its own name, which the run keeps locked while it lives: that lock,
	/// seen by every process on the machine whatever its pid namespace, tells a live run's staging from an abandoned
	/// one. The folder is registered for removal when the process is interrupted or terminated (SIGINT, SIGTERM,
	/// SIGHUP: the folder goes, then the signal takes its usual course). Abandoned staging folders in the same folder
	/// are removed first. Returns the new folder's path, or an empty text (errno set) on failure.
	std::string create(const std::string& folder);

	/// Whether the folder is, or lies in, a live staging folder of this process. What is written there needs no flush
	/// of its own: moveIntoPlace flushes it all at once before anything lands.
	bool holds(const std::string& folder);

	/// Unregisters the staging folder and removes it with everything in it.
	void remove(const std::string& staging);

	/// Removes the staging folders in the folder that provably are this program's and abandoned: named as they are
	/// named, holding their mark, and no longer locked by a live run. Returns how many.
	int removeAbandoned(const std::string& folder);

	/// Whether the name, in the staging folder, is its mark rather than something a writer wrote.
	bool isMark(const std::string& staging, const std::string& name);

	/// Where a folder written at the path lands: the folder a link there names, or the path itself.
	std::string folderTarget(const std::string& path);

	/// Where a file written at the path lands: the file that a link there names, through a chain of links (a relative
	/// one taken from the link's own folder), or the path itself when it is no link. What the last link names need not
	/// exist; a chain that goes round ends where it was left.
	std::string fileTarget(const std::string& path);

	/// Why nothing can be moved to the target ("it is a folder"; for a folder, "it exists and is not an empty
	/// folder"); nothing when it can be.
	std::optional<std::string> refusal(const std::string& target, bool folder);

	struct Move
	{
		std::string from;  ///< the staged file or folder
		std::string to;    ///< where it lands, in the folder its staging folder is in
		std::string shown; ///< the target as the user named it, for messages
	};

	/// Moves the staged files and folders into place as one step. The target folders are locked against other runs
	/// (an advisory lock on each folder, taken in a fixed order) while every target is checked, the staged content is
	/// flushed to disk once, the renames run and each target folder is flushed once. A file or folder that replaces
	/// another takes over its permission bits (and owner and group, where the process may set them) before it is
	/// renamed. Signals wait while the renames run: a run stopped then ends only once they are all done. A rename that
	/// fails puts back what the renames before it replaced (each replaced file is kept as a second link until then). On failure,
	/// `error` says "cannot write 'SHOWN': REASON"; a refusal found by the checks moves nothing.
	bool moveIntoPlace(const std::vector<Move>& moves, std::string* error);
} // namespace Quorvane::Staging
