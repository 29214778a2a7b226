// The journal of an abandoned staging folder, as a sweep reads it from disk: any bytes are read without harm, and a
// journal that reads is one whose moves write back to a journal of the same moves. A journal read as one is acted on,
// so nothing but what journalText writes may read.
#include "FuzzSupport.h"

#include "host/core/StagingJournal.h"

#include <string>

using namespace Quorvane::Staging;

namespace
{
	bool same(const FileStamp& a, const FileStamp& b)
	{
		return a.id == b.id && a.size == b.size && a.modified == b.modified && a.changed == b.changed;
	}

	bool same(const JournalEntry& a, const JournalEntry& b)
	{
		return a.road == b.road && a.staged == b.staged && a.target == b.target && a.kept == b.kept && a.group == b.group && same(a.fresh, b.fresh) &&
		       same(a.old, b.old) && a.oldMode == b.oldMode && a.oldUid == b.oldUid && a.oldGid == b.oldGid;
	}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
	const std::string text(reinterpret_cast<const char*>(data), size);
	const std::optional<Journal> journal = parseJournal(text);
	if (!journal)
		return 0;
	QV_FUZZ_CHECK(journal->version == 1 || journal->version == kJournalVersion, "a journal is of a version there is");
	for (const JournalEntry& e : journal->entries)
		QV_FUZZ_CHECK(!e.staged.empty() && !e.target.empty() && e.staged.find('/') == std::string::npos &&
		                  e.target.find('/') == std::string::npos && e.fresh.exists(),
		              "a journal's names are plain names of files that exist");
	// An older journal is read, never acted on, and never written.
	if (journal->version != kJournalVersion)
		return 0;
	QV_FUZZ_CHECK(!journal->parts.empty() && journal->self < journal->parts.size(), "a journal names the set it belongs to, itself among them");
	for (const JournalPart& p : journal->parts)
		QV_FUZZ_CHECK(!p.folder.empty() && p.folder.front() == '/' && !p.staging.empty() && p.staging.find('/') == std::string::npos,
		              "a journal names each folder of its set by an absolute path and its staging folder by a plain name");
	const std::optional<Journal> again = parseJournal(journalText(*journal));
	QV_FUZZ_CHECK(again && again->entries.size() == journal->entries.size(), "a journal read writes back to one of as many moves");
	QV_FUZZ_CHECK(again->self == journal->self && again->parts.size() == journal->parts.size(), "a journal read writes back to the same set");
	for (size_t i = 0; i < journal->parts.size(); ++i)
		QV_FUZZ_CHECK(again->parts[i].folder == journal->parts[i].folder && again->parts[i].staging == journal->parts[i].staging &&
		                  again->parts[i].folderId == journal->parts[i].folderId && again->parts[i].stagingId == journal->parts[i].stagingId,
		              "a journal read writes back to the same set");
	for (size_t i = 0; i < journal->entries.size(); ++i)
		QV_FUZZ_CHECK(same(again->entries[i], journal->entries[i]), "a journal read writes back to the same moves");
	return 0;
}
