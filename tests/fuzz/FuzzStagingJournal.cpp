// The journal of an abandoned staging folder, as a sweep reads it from disk, the folder's note of until when runs
// landed its files and its note of each file landed: any bytes are read without harm, a journal that reads is one
// whose moves write back to a journal of the same moves, and a note that reads writes back to the same note. A
// journal read as one is acted on, so nothing but what journalText writes may read. Its closing checksum keeps almost
// every mutation from the lines before it, so each input is also read sealed: its last line replaced by one that
// closes a journal of the rest.
#include "FuzzSupport.h"

#include "host/files/StagingJournal.h"

#include <algorithm>
#include <cstdio>
#include <string>

using namespace Quorvane::Staging;

namespace
{
	bool same(const FileStamp& a, const FileStamp& b)
	{
		return a.id == b.id && a.size == b.size && a.modified == b.modified && a.changed == b.changed && a.generation == b.generation &&
		       a.attributes.has_value() == b.attributes.has_value() && (!a.attributes || *a.attributes == *b.attributes);
	}

	bool same(const JournalEntry& a, const JournalEntry& b)
	{
		return a.road == b.road && a.staged == b.staged && a.target == b.target && a.kept == b.kept && a.group == b.group && same(a.fresh, b.fresh) &&
		       same(a.old, b.old) && a.oldMode == b.oldMode && a.oldUid == b.oldUid && a.oldGid == b.oldGid;
	}

	bool same(const JournalPart& a, const JournalPart& b)
	{
		return a.folder == b.folder && a.staging == b.staging && a.folderId == b.folderId && a.stagingId == b.stagingId;
	}

	/// FNV-1a, as a journal sums what comes before its closing line.
	uint64_t checksum(const std::string& text)
	{
		uint64_t hash = 0xcbf29ce484222325ULL;
		for (unsigned char c : text)
			hash = (hash ^ c) * 0x100000001b3ULL;
		return hash;
	}

	void check(const std::string& text)
	{
		const std::optional<Journal> journal = parseJournal(text);
		if (!journal)
			return;
		QV_FUZZ_CHECK(journal->version >= 1 && journal->version <= kJournalVersion, "a journal is of a version there is");
		for (const JournalEntry& e : journal->entries)
			QV_FUZZ_CHECK(!e.staged.empty() && !e.target.empty() && e.staged.find('/') == std::string::npos &&
			                  e.target.find('/') == std::string::npos && e.fresh.exists(),
			              "a journal's names are plain names of files that exist");
		// A journal of the first version is read, never acted on, and never written; one of a later version writes back
		// as this version's, with the same moves (no generation numbers where it recorded none).
		if (journal->version < kFirstVersionActedOn)
			return;
		QV_FUZZ_CHECK(!journal->parts.empty() && journal->self < journal->parts.size(), "a journal names the set it belongs to, itself among them");
		for (const JournalPart& p : journal->parts)
			QV_FUZZ_CHECK(!p.folder.empty() && p.folder.front() == '/' && !p.staging.empty() && p.staging.find('/') == std::string::npos,
			              "a journal names each folder of its set by an absolute path and its staging folder by a plain name");
		const std::optional<Journal> again = parseJournal(journalText(*journal));
		QV_FUZZ_CHECK(again && again->entries.size() == journal->entries.size() && again->parts.size() == journal->parts.size() &&
		                  again->self == journal->self,
		              "a journal read writes back to one of as many moves and folders");
		for (size_t i = 0; i < journal->parts.size(); ++i)
			QV_FUZZ_CHECK(same(again->parts[i], journal->parts[i]), "a journal read writes back to the same set");
		for (size_t i = 0; i < journal->entries.size(); ++i)
			QV_FUZZ_CHECK(same(again->entries[i], journal->entries[i]), "a journal read writes back to the same moves");
	}

	void checkLandings(const std::string& text)
	{
		const std::optional<Landings> landings = parseLandings(text);
		if (!landings)
			return;
		QV_FUZZ_CHECK(landings->by >= 0, "a note's time is one from the epoch on");
		for (const std::string& target : landings->moving)
			QV_FUZZ_CHECK(!target.empty() && target.find('/') == std::string::npos, "a note names plain names");
		const std::optional<Landings> again = parseLandings(landingsText(*landings));
		QV_FUZZ_CHECK(again && again->by == landings->by && again->later == landings->later && again->moving == landings->moving,
		              "a note read writes back to the same note");
	}

	void checkLanded(const std::string& text)
	{
		const std::vector<Landed> lines = parseLanded(text);
		std::string again;
		for (const Landed& l : lines)
		{
			QV_FUZZ_CHECK(!l.target.empty() && l.target.find('/') == std::string::npos && l.id.exists() && l.changed >= 0,
			              "a note of what landed names plain names of files that exist");
			again += landedText(l);
		}
		QV_FUZZ_CHECK(parseLanded(again) == lines, "a note of what landed read writes back to the same note");
	}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
	const std::string text(reinterpret_cast<const char*>(data), size);
	checkLandings(text);
	checkLanded(text);
	check(text);
	// Sealed: the lines before the last one, closed for each count of moves they may hold.
	const size_t last = text.size() >= 2 ? text.rfind('\n', text.size() - 2) : std::string::npos;
	const std::string body = last == std::string::npos ? text + "\n" : text.substr(0, last + 1);
	const size_t lines = size_t(std::count(body.begin(), body.end(), '\n'));
	for (size_t count = 0; count <= lines && count <= 64; ++count)
	{
		char end[48];
		std::snprintf(end, sizeof end, "end %zu %016llx\n", count, static_cast<unsigned long long>(checksum(body)));
		check(body + end);
	}
	return 0;
}
