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
		return a.road == b.road && a.staged == b.staged && a.target == b.target && a.kept == b.kept && same(a.fresh, b.fresh) &&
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
	const std::optional<Journal> again = parseJournal(journalText(*journal));
	QV_FUZZ_CHECK(again && again->entries.size() == journal->entries.size(), "a journal read writes back to one of as many moves");
	for (size_t i = 0; i < journal->entries.size(); ++i)
		QV_FUZZ_CHECK(same(again->entries[i], journal->entries[i]), "a journal read writes back to the same moves");
	return 0;
}
