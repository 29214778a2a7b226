#pragma once

#include <optional>
#include <string>
#include <vector>

namespace Quorvane::Staging
{
	/// Creates a hidden staging folder ".qvhost-XXXXXX" in the folder, where a run writes files before they move
	/// into place. The folder holds a mark file of its own name, which the run keeps locked while it lives: that lock,
	/// seen by every process on the machine whatever its pid namespace, tells a live run's staging from an abandoned
	/// one. The folder is registered for removal when the process is stopped by a signal that it may catch and whose
	/// default ends it (SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGXCPU, SIGVTALRM, SIGPROF,
	/// SIGPIPE; the folder goes, then the signal takes its usual course). Abandoned staging folders in the same folder
	/// are made whole and removed first (removeAbandoned). Returns the new folder's path, or an empty text (errno set).
	std::string create(const std::string& folder);

	/// Unregisters the staging folder and removes it with everything in it, its mark last, so that a removal cut
	/// short leaves a folder the next run knows for an abandoned staging folder. A folder that still holds the
	/// journal of its moves is left whole for the next run to make its set whole.
	void remove(const std::string& staging);

	/// Removes the staging folders in the folder that provably are abandoned ones of this user's runs: named as they
	/// are named, private to the user, holding their mark (an empty private file no live run keeps locked) and
	/// nothing but files and folders. One that holds the journal of moves cut short first has its set made whole:
	/// every move is finished where its target is still the file the journal recorded (a target changed since is left
	/// alone, with a warning), under the folder's lock. A folder named so that is not provably one is left whole, with
	/// a warning naming it. Returns how many were removed.
	int removeAbandoned(const std::string& folder);

	/// Whether the name, in the staging folder, is its mark or another file of its own rather than something a writer wrote.
	bool isMark(const std::string& staging, const std::string& name);

	/// Where a folder written at the path lands: the folder a link there names, or the path itself.
	std::string folderTarget(const std::string& path);

	/// Where a file written at the path lands: the file that a link there names, through a chain of links (a relative
	/// one taken from the link's own folder), or the path itself when it is no link. What the last link names need not
	/// exist; a chain that goes round ends where it was left.
	std::string fileTarget(const std::string& path);
	/// Why a link on the way to the file at the path (a folder of the path, or a link of the chain the path is, and
	/// their folders) is not followed; nothing when every one is. A link that lies in a folder anyone may write and
	/// that has the sticky bit (/tmp) is followed only where the system follows it under fs.protected_symlinks, when
	/// it belongs to the user of the run or to the folder's owner, whether or not the system is set so: another user's
	/// link there could lead a write to any file the run may write. Names the link and its owner.
	std::optional<std::string> linkRefusal(const std::string& path);

	/// Why nothing can be moved to the target ("it is a folder"; for a folder, "it exists and is not an empty
	/// folder"; a named pipe, a device or a socket, which the moved file would replace: "it is a named pipe (FIFO)";
	/// another user's file in a sticky folder); nothing when it can be.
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
	/// another takes over its permission bits and access ACL (and owner and group, where the process may set them)
	/// before it is renamed. Before the first rename each staging folder holds a journal of its moves, flushed to
	/// disk, until the last one is made and flushed: a run cut short by a kill or a power cut has its set finished by
	/// the next run in the folder. Signals wait meanwhile: a run stopped then ends only once all moves are made. A file
	/// replaced swaps names with its successor in one step and stays in the staging folder until the set is whole (a
	/// second link where the file system cannot swap); a rename that fails puts back what the renames before it
	/// replaced. Every move lands in the folder its staging folder lies in. On failure, `error` says
	/// "cannot write 'SHOWN': REASON"; a refusal found by the checks moves nothing.
	bool moveIntoPlace(const std::vector<Move>& moves, std::string* error);
} // namespace Quorvane::Staging
