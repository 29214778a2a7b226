#pragma once

#include "host/files/Descriptor.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace Quorvane::Staging
{
	/// A folder a command writes into, held from its check to its moves: opened once by a walk along its path that
	/// follows no link linkRefusal would not follow (each decided on the link and the folder it lies in as the walk meets
	/// them), so that whatever someone who may write a folder on the path renames or links there later, the run stages
	/// and moves its files into this folder and no other.
	class HeldFolder
	{
	public:
		/// Opens the folder at the path. Nothing, with errno set and `why` saying why ("the folder 'DIR' does not exist",
		/// "it leads through the link ...", "the folder 'DIR' cannot be opened: REASON"), when it cannot be opened so.
		static std::optional<HeldFolder> open(const std::string& path, std::string* why = nullptr);

		int fd() const { return m_fd; }
		const FileId& id() const { return m_id; }
		/// The path it was opened by, for messages.
		const std::string& path() const { return m_path; }
		/// Why its path no longer leads to it ("the folder 'DIR' was renamed or replaced while the run worked: the
		/// folder this run checked is now '/abs/where', and 'DIR' is no longer it"); nothing while it does.
		std::optional<std::string> moved() const;

	private:
		HeldFolder(Descriptor fd, const FileId& id, const std::string& path);
		Descriptor m_fd;
		FileId m_id;
		std::string m_path;
	};

	/// Why the folder held open (of identity `id`, opened by `path`) is no longer what the path leads to; nothing while it
	/// is (HeldFolder::moved).
	std::optional<std::string> folderMoved(int fd, const FileId& id, const std::string& path);

	/// A hidden staging folder ".qvhost-XXXXXX" where a run writes files before they move into place, held from the
	/// moment it is made by descriptors of its own and of the folder it lies in, so that no step of the run resolves
	/// its path again: whatever another user renames or links in that folder meanwhile, the run writes, moves and
	/// removes only what it made. The folder holds a mark file of its own name, which the run keeps locked while it
	/// lives: that lock, seen by every process on the machine whatever its pid namespace, tells a live run's staging
	/// from an abandoned one. The folder is removed when the process is stopped by a signal that it may catch and whose
	/// default ends it (SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGXCPU, SIGVTALRM, SIGPROF,
	/// SIGPIPE; the folder goes, then the signal takes its usual course).
	class Area
	{
	public:
		/// Creates a staging folder in the folder, which is opened once here: abandoned staging folders there are made
		/// whole and removed first (removeAbandoned). Nothing, with errno set and `why` saying why, when it cannot be
		/// made (the system's reason, or what was put in the place of the folder made).
		static std::unique_ptr<Area> create(const std::string& folder, std::string* why = nullptr);
		/// The same in the folder held since its check, which is not opened again: the moves go into it, and fail where
		/// its path no longer leads to it.
		static std::unique_ptr<Area> create(const HeldFolder& folder, std::string* why = nullptr);
		/// Removes the staging folder with everything in it, its mark last, so that a removal cut short leaves a folder
		/// the next run knows for an abandoned staging folder. A folder that still holds the journal of its moves is left
		/// whole for the next run to make its set whole.
		~Area();
		Area(const Area&) = delete;
		Area& operator=(const Area&) = delete;

		/// Where writers write into the folder: a path that leads to it through the process' own descriptor of it
		/// ("/proc/self/fd/N"), so that a name swapped meanwhile leads nowhere else; its plain path where the system
		/// offers no such path.
		const std::string& path() const;
		/// Its path as it was made ("out/.qvhost-Ab12Cd"), for messages.
		std::string madePath() const;
		/// Whether the name, in the folder, is its mark or another file of its own rather than something a writer wrote.
		bool owns(const std::string& name) const;

		struct State;
		const State& state() const { return *m_state; }

	private:
		explicit Area(std::unique_ptr<State> state);
		/// Makes the staging folder in the folder held open (of that identity, at that path).
		static std::unique_ptr<Area> madeIn(Descriptor held, const FileId& heldId, const std::string& folder, std::string* why);
		std::unique_ptr<State> m_state;
	};

	/// Removes the staging folders in the folder that provably are abandoned ones of this user's runs: named as they
	/// are named (under the name they were made with, or another such name that someone who may write the folder gave
	/// them since, their mark keeping the first), private to the user, holding their mark (an empty private file no
	/// live run keeps locked) and nothing but files and folders. One that holds the journal of moves cut short first
	/// has its set made whole, in every folder of the set its journal names (each part found under whatever such name
	/// it has) and the way the set's first journal says, under the folders' locks: a group of moves (a header and its
	/// companions) is finished where every target still to be replaced is exactly the file the journal recorded, else
	/// undone where every file it landed is as it landed, with a warning naming the file that changed; one that can go
	/// neither way stays as it is, both versions of each file kept in the staging folder and named, until the user
	/// chooses. A move that fails turns the set round and puts back what had moved; an undo takes back only the file
	/// landed, and a replaced file it cannot put back (something else stands in its place) is kept, with the folder, and
	/// named. Once the set is whole, the folder is cleared only of what its journal names, each known by identity; what
	/// else it holds stays, named. A part of the set that cannot be found is named, and the set's record stays until it is. One whose
	/// journal cannot be acted on is left whole, and what it keeps and how to restore either set is said once (again once it changed). One
	/// that a run was killed in while making it (private, holding nothing or only its mark as it is made, locked by no run) goes once it
	/// has been so for a few seconds, which a live run's folder never is. Anything else named so that is not provably one (a link, another
	/// user's folder) is left whole, with a warning naming it; more than a few left for one reason are counted in one warning. Returns how
	/// many were removed.
	int removeAbandoned(const std::string& folder);

	/// Where a folder written at the path lands: the folder a link there names, or the path itself.
	std::string folderTarget(const std::string& path);

	/// Where a file written at the path lands: the file that a link there names, through a chain of links (a relative
	/// one taken from the link's own folder), or the path itself when it is no link. What the last link names need not
	/// exist; a chain that goes round ends where it was left.
	std::string fileTarget(const std::string& path);
	/// Whether a path was given by the user of the run or is named after one that was (a companion, a frame, a part).
	enum class Naming
	{
		Given,
		Derived,
	};
	/// Why a link on the way to the file at the path (a folder of the path, or a link of the chain the path is, and
	/// their folders) is not followed; nothing when every one is. A link that lies in a folder someone other than the
	/// user of the run may change (another user owns it, or a group or anyone may write it; sticky bit or not; root, who
	/// may change any, not counted) is followed only when it belongs to the user of the run: another user's link there
	/// could lead a write to any file the run may write. A derived path is written through a link of its own only when
	/// the link is the user's, whoever owns the folder. Root is no exception. Names the link, its owner and the path it
	/// leads to, which the user may give instead; cites fs.protected_symlinks where the system is set so and refuses
	/// that link itself.
	std::optional<std::string> linkRefusal(const std::string& path, Naming naming = Naming::Given);

	/// Why nothing can be moved to the target ("it is a folder"; for a folder, "it exists and is not an empty
	/// folder"; a named pipe, a device or a socket, which the moved file would replace: "it is a named pipe (FIFO)";
	/// another user's file in a sticky folder that only its owner may replace, or, in one anyone may write, that is
	/// not the folder's owner's, whoever runs); nothing when it can be.
	std::optional<std::string> refusal(const std::string& target, bool folder);

	struct Move
	{
		const Area* area = nullptr; ///< where it is staged; it lands in the folder the staging folder lies in
		std::string name;           ///< its name in the staging folder, which it keeps where it lands
		std::string shown;          ///< the target as the user named it, for messages
		/// Moves of one nonzero group (a header and its companion files) are made together or not at all, also when a
		/// stopped run's set is made whole.
		uint32_t group = 0;
	};

	/// Moves the staged files and folders into place as one step. The target folders are locked against other runs
	/// (FolderLocks: a lock file in each folder that only those who may write it can hold, taken in a fixed order, waited
	/// for up to a bound) while every target is checked, the staged content is
	/// flushed to disk once, the renames run and each target folder is flushed once; every step is made relative to
	/// the descriptors the staging folders hold. A staging folder whose name no longer leads to it (renamed away, a
	/// link or another folder put in its place), or a target folder whose path no longer leads to the one it was, fails
	/// the set before anything moves. A file or folder that replaces one of the user's own takes over its user's extended
	/// attributes, permission bits (no set-id bit) and access ACL (and group, where the process may set it) before it
	/// is renamed; one that replaces another user's file takes nothing of it.
	/// Before the first rename each staging folder holds a journal of its moves, naming every staging folder of the set,
	/// flushed to disk, until the last one is made and flushed; the first folder's journal, turned to finish only once
	/// all are on disk, decides: a run cut short by a kill or a power cut has its set made whole, in every folder, by
	/// the next run in any of them. Signals wait meanwhile: a run
	/// stopped then ends only once all moves are made. A file replaced swaps names with its successor in one step and
	/// stays in the staging folder until the set is whole (a second link where the file system cannot swap); a rename
	/// that fails puts back what the renames before it replaced, and where some cannot be put back (a file system gone
	/// read-only) the error names the files that are new and says what the next run does. Every exchange of names, the
	/// undo's too, checks that what came into the staging folder is the file recorded and puts anything else back at
	/// once (StagingExchange.h); a file landed that changed before the undo is left as it is, and what it replaced is kept
	/// in the staging folder, which stays, named in the error. A journal that cannot be
	/// flushed is removed, so that no later run completes a run that failed. On failure, `error` says "cannot write
	/// 'SHOWN': REASON"; a refusal found by the checks moves nothing.
	bool moveIntoPlace(const std::vector<Move>& moves, std::string* error);
} // namespace Quorvane::Staging
