#pragma once

#include "host/files/StagingJournal.h"

#include <string>

/// Every exchange of a name between a folder and its staging folder (a move into place, the swap-back of what one
/// took by mistake, the undo of a move, a recovery's move either way) goes through one primitive, which checks after
/// it, by identity, that what came into the staging folder is the file recorded for it, and puts anything else back at
/// once. Whatever another user who may write the folder renames into the way, a run takes into its staging folder (and
/// so may remove) only what it made or replaced.
namespace Quorvane::Staging
{
	/// What a move answers when what came into the staging folder, or what stood in its way, was not the file recorded
	/// for the target (another file, a folder, a link put there meanwhile): it is left under its name, or went back there.
	inline constexpr int kMetAnother = -1;
	/// What a move answers when something other than the recorded file came into the staging folder and could not go
	/// back, as its name was taken again at once: it stays in the staging folder under the staged name, which the
	/// clean-up leaves (it is no file of the run's) and the run names.
	inline constexpr int kKeptAnother = -2;

	/// How what is at the target comes into the staging folder.
	enum class Take
	{
		Forward, ///< a move into place: the staged file and the target swap names (issued from the staging folder)
		Back,    ///< an undo: the target and what is staged swap names again (issued from the folder)
		Rename,  ///< an undo of a move that replaced nothing: the target is renamed into the staged name, which is free
	};

	/// Brings what is at `target` in the folder into the staging folder as `staged` (both held open), the way `how`
	/// says, and checks that what came is the `expected` file: the same identity (and generation, where the file system
	/// gives one) and, where `asRecorded`, still as it was recorded (size, last write, mode, owner, links). Anything else
	/// goes back under its name at once, the swap-back checked in turn. 0; an errno where nothing moved (kMetAnother
	/// where the target is then no longer the expected file: it stood in the way); kMetAnother where something else came
	/// and went back; kKeptAnother where it could not go back.
	int takeInto(int folder, const std::string& target, int staging, const std::string& staged, Take how, const FileStamp& expected,
	             bool asRecorded);

	/// Makes one move of its road, from the staging folder to the folder it lies in (their descriptors), and notes the
	/// file landed, as it is the moment the move returned, in `landings` where one is given. 0, errno, kMetAnother or
	/// kKeptAnother.
	int makeMove(int folder, int staging, const JournalEntry& entry, LandedNote* landings = nullptr);
	/// Undoes one move: the file it landed goes back into the staging folder, checked to be the one that landed and as
	/// it landed, and what it replaced goes back in its place (an empty folder it replaced is made again, set through a
	/// descriptor of its own), noted in `landings` as makeMove notes what it lands. 0, errno, kMetAnother or
	/// kKeptAnother; ENOENT where what it replaced is not kept.
	int undoMove(int folder, int staging, const JournalEntry& entry, LandedNote* landings = nullptr);
	/// What a code of makeMove or undoMove (or of settle's failed moves) means, for messages.
	std::string moveError(int code);

	/// What a rename (or another call of the system) gives: 0, or its errno.
	int renamed(int result);

	/// A rename that never replaces what is at the target; where the file system cannot refuse that, the folder's lock
	/// has kept other runs out and the target was checked. 0, or errno.
	int renamedWithoutReplacing(int fromFolder, const char* from, int toFolder, const char* to);
} // namespace Quorvane::Staging
