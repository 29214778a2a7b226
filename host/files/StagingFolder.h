#pragma once

#include "host/files/Descriptor.h"
#include "host/files/Staging.h"
#include "host/files/StagingJournal.h"

#include <cstddef>
#include <string>
#include <vector>

struct stat;

/// A staging folder's life, as the other staging units see it: how one is named and marked, what an Area holds, and
/// its removal.
namespace Quorvane::Staging
{
	/// How deep a removal goes: what a staging folder may hold (a folder of items, their folders).
	inline constexpr int kDepth = 8;

	/// The name a staging folder's mark has while it is made, before it is locked and takes the folder's name.
	inline constexpr const char* kUnnamedMark = "mark";

	/// Whether the name is one a staging folder is given (".qvhost-" and six letters or digits).
	bool isStagingName(const std::string& name);

	/// Whether a file is a staging folder's mark as a run makes it: an empty regular file, private to this user,
	/// of one name.
	bool isBareMark(const struct stat& mark);

	/// Whether the staging folder's permissions are those of one in use (private to its owner) or of one being removed
	/// (markGoing), the set-group-ID bit aside.
	bool isPrivateStaging(const struct stat& staging);
	/// Whether the staging folder's permissions say that a removal took away its mark (markGoing): one found empty so
	/// is what a removal cut short left, and goes at once.
	bool isGoing(const struct stat& staging);

	/// Removes the staging folder held open (named `name` in the folder held open, its mark `mark`: the name it was
	/// made under, which someone who may write the folder may have changed since), its mark last: a removal cut short
	/// leaves a folder that still shows for an abandoned staging folder. Only what it holds goes, whatever its name
	/// leads to now, and the folder itself only as removeMadeFolder removes it. One that holds a journal stays whole:
	/// once moves began, what it holds goes only by the record (removeAsRecorded). Async-signal-safe.
	void removeStaging(int folder, int staging, const char* name, const char* mark, uint64_t device, uint64_t inode);

	/// Removes the emptied staging folder held open (`staging`, of that identity) from the folder it lies in, only as
	/// the folder it is: what its name leads to is first renamed to a fresh name of its own, checked to be it, and
	/// removed there; anything else goes back under the name. Whether the staging folder is gone (a folder renamed away
	/// is left where it went). Async-signal-safe.
	bool removeMadeFolder(int folder, const char* name, int staging, uint64_t device, uint64_t inode);

	/// What a run recorded of a name its moves moved: the staged file or folder it made, the one it replaced (which a
	/// swap of names brings into the staging folder) and, where names cannot be swapped, the second link that keeps
	/// that one (relative to the staging folder).
	struct Recorded
	{
		std::string name;
		FileStamp made, replaced;
		std::string kept;
	};

	/// Removes from the staging folder held open each file or folder a record names, known by its identity: what the run
	/// made (a folder with what it holds), what it replaced (a folder only while empty) and its second link, but the
	/// names to `keep`.
	void removeRecorded(int staging, const std::vector<Recorded>& recorded, const std::vector<std::string>& keep);

	/// What a removal by record left.
	struct LeftBehind
	{
		std::vector<std::string> unknown; ///< names in the staging folder that the record does not name as what is there
		bool gone = false;                ///< whether the staging folder itself is gone
	};

	/// Removes the staging folder held open (named `name` in the folder held open, its own files named after `mark`, of
	/// identity `id`) as far as the record of its moves lets: its own files, each file or folder the run made (a folder
	/// with what it holds) and each file it replaced (a folder only while empty), each known by its identity, but the
	/// names to `keep` (replaced files an undo could not put back). Where nothing else is left, its record and its
	/// mark go last, then the folder (removeMadeFolder); otherwise its mark goes first, then its record, so that no
	/// run takes the folder for an abandoned one again, and it stays.
	LeftBehind removeAsRecorded(int folder, const std::string& name, int staging, const std::string& mark, const FileId& id,
	                            const std::vector<Recorded>& recorded, const std::vector<std::string>& keep);

	/// Says that the staging folder at the path is left with what it holds under the names, which `whose` run (as "this
	/// run" or "the stopped run" reads) neither made nor replaced.
	void warnLeftWith(const std::string& path, const std::vector<std::string>& names, const std::string& whose);

	/// What an Area holds: the folder it lies in and the staging folder, each by a descriptor opened once, with
	/// their identities as they were then.
	struct Area::State
	{
		Descriptor folder;
		Descriptor staging;
		Descriptor mark; ///< holds the lock on the mark while the run lives
		std::string folderPath;
		std::string absoluteFolder; ///< as journals name it
		std::string name;
		FileId folderId, id;
		std::string path; ///< where writers write
		int slot = -1;

		/// What the moves recorded of each name they move. Once the moves began (`moved`), the clean-up removes only
		/// these, each known by its identity, besides the staging folder's own files. Filled while signals are held,
		/// before the first move.
		mutable std::vector<Recorded> recorded;
		mutable bool moved = false;
		/// The set is whole (all moved, or all put back that could be): a journal left is only the record of what the
		/// folder holds, which the clean-up follows, and removes.
		mutable bool whole = false;
		/// Replaced files that an undo could not put back: kept, with the folder.
		mutable std::vector<std::string> keep;
		/// Names in it whose staying a message said already, and whether one said where the folder went.
		mutable std::vector<std::string> said;
		mutable bool named = false;
	};
} // namespace Quorvane::Staging
