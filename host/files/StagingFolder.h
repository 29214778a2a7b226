#pragma once

#include "host/files/Descriptor.h"
#include "host/files/Staging.h"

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

	/// Removes the staging folder held open (named `name` in the folder held open, its mark `mark`: the name it was
	/// made under, which someone who may write the folder may have changed since), its mark last: a removal cut short
	/// leaves a folder that still shows for an abandoned staging folder. Only what it holds goes, whatever its name
	/// leads to now; the name itself goes only while it still leads to it. One that holds a journal stays whole.
	/// Async-signal-safe.
	void removeStaging(int folder, int staging, const char* name, const char* mark, uint64_t device, uint64_t inode);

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

		/// What the moves recorded of each name they move: the staged file or folder this run made, and the one it
		/// replaces, which a swap of names brings into the staging folder. Once the moves began (`moved`), the
		/// clean-up removes only these, each known by its identity, besides the staging folder's own files. Filled
		/// while signals are held, before the first move.
		struct Recorded
		{
			std::string name;
			FileId made, replaced;
		};
		mutable std::vector<Recorded> recorded;
		mutable bool moved = false;
	};
} // namespace Quorvane::Staging
