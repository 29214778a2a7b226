#pragma once

#include "host/files/Descriptor.h"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

/// The record of a set of moves into place that a staging folder holds while the moves run: written and flushed before
/// the first rename, removed after the last one and the flush of the folders. A run that finds it in an abandoned
/// staging folder makes the set whole from it. Names are relative (to the staging folder, or to the folder it lies in,
/// where every target lies), so a folder moved meanwhile still recovers.
namespace Quorvane::Staging
{
	/// How a move is made, which says how it is finished or undone.
	enum class Road : char
	{
		New = 'N',      ///< nothing is at the target: a rename that replaces nothing
		Exchange = 'X', ///< the staged copy and the target swap names: the replaced file stays in the staging folder
		Link = 'L',     ///< the replaced file was kept as a second link (`kept`) before a rename over it
		Rename = 'R',   ///< an empty folder is replaced by a rename; undoing makes it again with its mode and owner
	};

	/// What tells a file from one edited, replaced or made anew since it was recorded: its identity, size, and the
	/// times of its last write and its last change, to the nanosecond, and its generation number where the file system
	/// gives one. A write, a truncation, a change of mode, owner or links, and a file made anew (even one given the inode
	/// number of a removed file, as ext4 and tmpfs soon do) set the change time to the kernel's clock, which no user can
	/// set back; ext4, xfs, btrfs and tmpfs keep it to the nanosecond (in steps of the kernel's clock tick), and the
	/// size and write time tell most edits within one tick. Where times are kept to the second (ext4 made with 128-byte
	/// inodes, ext3), a file made anew within the second of the one it replaces shows the same times: the generation
	/// number, which ext2/3/4, xfs and btrfs give each inode they make anew, tells it.
	struct FileStamp
	{
		FileId id;
		uint64_t size = 0;
		int64_t modified = 0; ///< the last write, in ns since the epoch
		int64_t changed = 0;  ///< the last change (ctime), in ns since the epoch
		std::optional<uint32_t> generation; ///< nothing where the file system gives none
		/// Its type and permission bits, owner, group and count of links, which a change within the clock's tick of the
		/// last one (where the change time shows none) may change; nothing where a journal of an earlier version did not
		/// record them.
		struct Attributes
		{
			uint32_t mode = 0, uid = 0, gid = 0;
			uint64_t links = 0;
			bool operator==(const Attributes& o) const { return mode == o.mode && uid == o.uid && gid == o.gid && links == o.links; }
		};
		std::optional<Attributes> attributes;

		bool exists() const { return id.exists(); }
	};
	/// The stamp of the name in the folder (its descriptor), not following a link; an empty one when nothing is there.
	FileStamp stampAt(int folder, const std::string& name);
	/// Whether the file is still the one recorded; `changeTime` says whether its change time counts (a rename changes it,
	/// so a file the moves renamed since is known by the rest).
	/// Whether the file is the one recorded: its identity, and its generation where both give one (the inode number of
	/// a file removed is soon given to one made anew).
	bool isSameFile(const FileStamp& recorded, const FileStamp& now);
	bool isStill(const FileStamp& recorded, const FileStamp& now, bool changeTime);
	/// Whether nothing tells the file from one made anew since it was recorded that looks still the one recorded: neither
	/// has a generation number, its times are whole seconds, and its last change lies in the second of `before` or later
	/// (ns since the epoch; a stamp the kernel set before the file was recorded), where a file made anew after the
	/// record may show the same times.
	bool cannotTell(const FileStamp& recorded, const FileStamp& now, int64_t before);

	struct JournalEntry
	{
		Road road = Road::New;
		std::string staged; ///< its name in the staging folder
		std::string target; ///< its name in the folder the staging folder lies in
		std::string kept;   ///< the Link road's second link, relative to the staging folder
		uint32_t group = 0; ///< moves of one nonzero group (a header and its companion files) are made together or not at all
		FileStamp fresh;    ///< the staged file or folder, as it is to land (its change time is not recorded)
		FileStamp old;      ///< what it replaces, as it was when the journal was written
		uint32_t oldMode = 0, oldUid = 0, oldGid = 0;
	};

	/// A journal's version: what this system writes. One of the fifth notes the stamp of each file its moves land
	/// (LandedNote); one of the fourth did not, so a file it landed is judged by the folder's note of until when its
	/// moves ran (Landings). One of the third version (which records no attributes) or the second (which records no
	/// generation numbers either) is acted on as one that knows none; one of the first (which knew a file by its
	/// device and inode alone, and so cannot tell a file edited since) is read but never acted on.
	inline constexpr int kJournalVersion = 5;
	inline constexpr int kFirstVersionNotingLandings = 5;
	inline constexpr int kFirstVersionActedOn = 2;

	/// One staging folder of a set, as every journal of the set names it.
	struct JournalPart
	{
		std::string folder;  ///< the absolute path of the folder it lies in, where its moves land
		std::string staging; ///< its name there
		FileId folderId, stagingId;
	};

	/// A set written into several folders has a staging folder and a journal in each, every one naming all the set's
	/// staging folders in one order. The first one's journal decides which way the whole set is made whole: it is
	/// written first, as one that undoes (nothing has moved), then the others, and only once every one is on disk is it
	/// turned to finish, the moment the set is begun; it goes last. A recovery that finds any of them makes every
	/// folder's part whole the way the first one's says.
	struct Journal
	{
		int version = kJournalVersion;
		std::vector<JournalPart> parts; ///< the set's staging folders, the deciding one first
		size_t self = 0;                ///< which of them holds this journal
		std::vector<JournalEntry> entries;
	};

	/// Which way the moves of a journal are made whole: a journal is written to finish its set; a run whose move
	/// failed turns it round before it puts back what it replaced.
	enum class Direction
	{
		Finish,
		Undo
	};

	/// What a journal's name adds to the mark's: a journal that finishes its set, or one turned round to undo it.
	inline constexpr const char* kFinishSuffix = ".journal";
	inline constexpr const char* kUndoSuffix = ".undo";

	/// The names of the staging folder's own files beside its mark (which is named as the folder is): the journal
	/// and its other states, and the folder of second links. A name a writer writes never starts so (see ownsName).
	std::string journalName(const std::string& mark, Direction direction);
	std::string unfinishedJournalName(const std::string& mark);
	std::string keptFolderName(const std::string& mark);
	/// Whether the name in the staging folder is the mark's or one of the staging's own files.
	bool ownsName(const std::string& mark, const std::string& name);

	/// The journal's text: one line per move and, last, their count with a checksum of everything before. Of this
	/// system's version, but for a journal of a version that noted no stamps of what its moves landed, which is written
	/// as of the last such version (the same lines), so that a set is made whole by the rule it was begun with.
	std::string journalText(const Journal& journal);
	/// The journal of a text; nothing when the text is cut short, altered or no journal at all. A journal of an older
	/// version comes with its version and what it recorded.
	std::optional<Journal> parseJournal(const std::string& text);

	/// Writes the journal into the staging folder (its descriptor) under a name of its own and flushes it, renames it
	/// to its name for the direction and flushes the folder: after it returns 0, the set survives a power cut.
	/// Otherwise errno.
	int writeJournal(int staging, const std::string& mark, const Journal& journal, Direction direction = Direction::Finish);
	/// Turns the journal of the staging folder to the other direction (the first one's to finish: the set is begun; any
	/// to undo: a move failed) and flushes the folder. 0, or errno.
	int turnJournal(int staging, const std::string& mark, Direction to);

	struct FoundJournal
	{
		Direction direction = Direction::Finish;
		std::optional<Journal> journal; ///< nothing when it cannot be read
		int64_t changed = 0;            ///< the change time of the journal file, in ns since the epoch
	};
	/// The journal of the staging folder, if it holds one.
	std::optional<FoundJournal> findJournal(int staging, const std::string& mark);

	/// Flushes a file, or a folder's entries, to disk; 0, or errno. File systems that cannot flush a folder have nothing to flush.
	int flushToDisk(int fd);

	/// A group of moves (a header and its companion files) that a recovery can neither finish nor undo: some of its
	/// targets changed since the stop, and some of those it moved changed since they moved.
	struct Unresolved
	{
		struct Member
		{
			std::string target;
			bool landed = false; ///< whether the new file is in place
			std::string other;   ///< where the staging folder keeps its other version (the old file, or the new one); empty for none
		};
		std::vector<Member> members;
		std::vector<std::string> unfinished; ///< targets that changed since the stop, which finishing would replace
		std::vector<std::string> unsure;     ///< targets that cannot be told from a file made anew since the stop
		std::vector<std::string> moved;      ///< targets moved that changed since, which undoing would replace
	};

	struct Settled
	{
		size_t finished = 0;              ///< moves made here that finish the set
		size_t undone = 0;                ///< moves made here that undo it
		std::vector<std::string> changed; ///< targets left alone because they changed since
		std::vector<std::string> unsure;  ///< targets left alone because nothing tells them from a file made anew since
		/// Targets left alone with the file of their group that changed, which they go with.
		std::vector<std::pair<std::string, std::string>> heldBack;
		/// Targets put back, as the file of their group that changed (which they go with) keeps the set from finishing.
		std::vector<std::pair<std::string, std::string>> putBack;
		std::vector<Unresolved> unresolved;
		/// Moves that failed, with the error; finishing stops at the first.
		std::vector<std::pair<std::string, int>> failed;
		/// Targets of a group undone whose replaced file cannot be put back, as what stands in its place (the file
		/// landed, changed since, or something put there) is left as it is: the replaced file is kept in the staging
		/// folder, under the name given (the staged name). The staging folder, then, is kept too.
		std::vector<std::pair<std::string, std::string>> kept;
	};

	/// The text of one of the staging folder's own notes (its descriptor, the note's name); nothing where it is not
	/// there or cannot be read.
	std::optional<std::string> readNote(int staging, const std::string& name);

	/// A file a move landed, as the run saw it the moment the move returned: the name it landed under, which file it is,
	/// and its change time then.
	struct Landed
	{
		std::string target;
		FileId id;
		int64_t changed = 0;
		bool operator==(const Landed& o) const { return target == o.target && id == o.id && changed == o.changed; }
	};
	/// A line of the note: the target's bytes in hexadecimal, the file's device and inode, and its change time.
	std::string landedText(const Landed& landed);
	/// The lines of a note that read as landedText writes them; any other (one a power cut left unfinished) is passed
	/// over.
	std::vector<Landed> parseLanded(const std::string& text);
	/// The note's name beside the mark.
	std::string landedNoteName(const std::string& mark);

	/// The note in a staging folder of each file that a move landed, with the file's own stamp as it landed: the run
	/// that makes the moves, a recovery of its set and the undo of either add a line after each move they make, on
	/// disk before their next step, so that whoever makes the set whole later knows a file untouched since it landed by
	/// its change time. The look just after the move marks that time as read, so that the kernel stamps any later
	/// change of the file with a later one. A folder's stamp tells nothing of it: a rename stamps the folders first and
	/// the files after, and a file's stamp may be the finer, later one (Linux 6.13 and later, or a tick of the clock
	/// within the call).
	class LandedNote
	{
	public:
		/// The note of the staging folder held open (its own files named after `mark`), with what it holds already.
		LandedNote(int staging, const std::string& mark);
		/// Opens it to add to it, before the moves, so that no step but the look at the file stands between a move and
		/// its line.
		void open();
		/// Notes the file that the folder's `target` is as the move that landed it returned (`landed`, as fstatat gave
		/// it): on disk before this returns where it can be, and kept here in any case, for this run's own undo.
		void note(const std::string& target, const struct stat& landed);
		/// Whether `now`, at the target, is a file noted as it landed there, untouched since: the same file, of the same
		/// change time.
		bool noted(const std::string& target, const FileStamp& now) const;

	private:
		int m_staging;
		std::string m_name;
		Descriptor m_fd;
		size_t m_end = 0; ///< where the next line goes: after the last whole one
		std::vector<Landed> m_landed;
	};

	/// What tells a file the moves landed from one changed since, and when the moves were recorded and made.
	struct SettleTimes
	{
		/// The files the moves landed, with their stamps as they landed (journals of kFirstVersionNotingLandings on):
		/// settle judges each file by it, and notes there the files its own moves land. A file landed by a swap of names
		/// that the note lacks (the run was stopped between the move and its line) is untouched while its change time
		/// is that of what the swap took into the staging folder, which a swap mostly stamps with the same time, as long
		/// as that is still the file recorded. A file landed by a rename that replaced nothing, or replaced what a second
		/// link keeps, has no such partner: without its line, it counts as changed since, and is never taken back; so
		/// does one whose swap stamped the two a moment apart.
		LandedNote* landings = nullptr;
		/// For a journal of an earlier version, which noted no stamps: a file the moves landed counts as untouched where
		/// its change time is no later than this (the last change of the staging folder as the first recovery found it,
		/// or of the journal turned round); nothing for a journal of this version.
		std::optional<int64_t> landedBy;
		/// Targets that a recovery cut short may have landed since, each with its own bound in place of landedBy.
		std::vector<std::pair<std::string, int64_t>> landedLater;
		/// Whether a file it landed that changed since is left as it is while the rest of its group is undone (a live
		/// run's own undo, which cannot finish the group), rather than holding its group back.
		bool undoRound = false;
		/// Targets whose moves are known to have been made (a live run's own): where names cannot be swapped, only
		/// their replaced files, which a second link keeps, were taken out of their place, and are kept where something
		/// else stands there now.
		std::vector<std::string> moved;
	};

	/// Until when runs moved files in an abandoned staging folder whose journal is of a version that noted no stamps of
	/// what its moves landed, which no file they landed was changed before, as the folder notes it: when the stopped
	/// run's moves ended; for each target a recovery since may have landed, the time its moves ended; and the targets a
	/// recovery is moving now (one cut short there made its moves before the staging folder last changed, as each of
	/// them changes it). The folder's own times stand for the files' there, as that version took them.
	struct Landings
	{
		int64_t by = INT64_MAX;
		std::vector<std::pair<std::string, int64_t>> later;
		std::vector<std::string> moving;
	};
	/// The note's text: its first line the stopped run's time, then a line for each target (its bytes in hexadecimal)
	/// with a time, or "moving".
	std::string landingsText(const Landings& landings);
	/// The note of a text; nothing where its first line is no time. Lines that are not what landingsText writes are
	/// passed over.
	std::optional<Landings> parseLandings(const std::string& text);

	/// Makes whole what the moves left, whichever of them were made, group by group (the moves of a nonzero group, a
	/// header and its companions, go together; every other move is a group of its own): a group is finished where every
	/// target not yet replaced is still exactly what the journal recorded (the file replaced, or nothing for a new
	/// file) and its staged file the one that was to land, and undone where every file it landed is still as it landed
	/// and what it replaced is kept; the way of `direction` first, then (where `eitherWay`) the other. A group that can go
	/// neither way is left as it is, both versions of each of its files kept (Settled::unresolved). Moves made of a group
	/// whose move fails are turned back.
	Settled settle(int folder, int staging, const std::vector<JournalEntry>& entries, Direction direction, const SettleTimes& times = {},
	               bool eitherWay = true);
} // namespace Quorvane::Staging