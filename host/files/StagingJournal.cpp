#include "host/files/StagingJournal.h"

#include "host/files/StagingExchange.h"
#include "host/files/Filesystem.h"

#include <fmt/core.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <system_error>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Quorvane::Staging
{
	namespace
	{
		const char* const kHeader = "qvhost moves ";

		/// FNV-1a: enough to tell a journal cut short or altered from the one written.
		uint64_t checksum(const std::string& text)
		{
			uint64_t hash = 0xcbf29ce484222325ULL;
			for (unsigned char c : text)
				hash = (hash ^ c) * 0x100000001b3ULL;
			return hash;
		}

		/// A name as one field of a line: bytes that would end the field, '%', and an empty name escaped.
		std::string field(const std::string& name)
		{
			if (name.empty())
				return "-";
			std::string out;
			for (unsigned char c : name)
				if (c <= ' ' || c >= 0x7f || c == '%' || (c == '-' && name.size() == 1))
					out += fmt::format("%{:02X}", c);
				else
					out += static_cast<char>(c);
			return out;
		}

		std::optional<std::string> unfield(const std::string& text)
		{
			if (text == "-")
				return std::string();
			std::string out;
			for (size_t i = 0; i < text.size(); ++i)
			{
				if (text[i] != '%')
				{
					out += text[i];
					continue;
				}
				auto digit = [&](size_t at) { return at < text.size() ? std::string("0123456789ABCDEF").find(text[at]) : std::string::npos; };
				const size_t high = digit(i + 1), low = digit(i + 2);
				if (high == std::string::npos || low == std::string::npos)
					return std::nullopt;
				out += static_cast<char>(high * 16 + low);
				i += 2;
			}
			return out;
		}

		/// One name in one folder: what a target and a staged name are.
		bool isPlainName(const std::string& name)
		{
			return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos && name.find('\0') == std::string::npos;
		}

		/// A move line of the first version: its identities, without sizes or times.
		bool parseFirstVersion(std::istringstream& in, JournalEntry& e)
		{
			in >> e.fresh.id.device >> e.fresh.id.inode >> e.old.id.device >> e.old.id.inode;
			return bool(in);
		}

		/// A generation number as a field: "-" for none.
		std::string generationField(const std::optional<uint32_t>& generation)
		{
			return generation ? std::to_string(*generation) : std::string("-");
		}

		bool parseGeneration(std::istringstream& in, std::optional<uint32_t>& generation)
		{
			std::string word;
			in >> word;
			if (!in)
				return false;
			if (word == "-")
				return true;
			if (word.empty() || word.size() > 10 || word.find_first_not_of("0123456789") != std::string::npos || std::stoull(word) > UINT32_MAX)
				return false;
			generation = uint32_t(std::stoull(word));
			return true;
		}

		/// A move line's stamps; the second version records no generation numbers.
		bool parseStamps(std::istringstream& in, JournalEntry& e, int version)
		{
			in >> e.group >> e.fresh.id.device >> e.fresh.id.inode >> e.fresh.size >> e.fresh.modified;
			if (version > 2 && !parseGeneration(in, e.fresh.generation))
				return false;
			in >> e.old.id.device >> e.old.id.inode >> e.old.size >> e.old.modified >> e.old.changed;
			if (version > 2 && !parseGeneration(in, e.old.generation))
				return false;
			// Nothing is known of a file that is not there.
			return in && (e.old.exists() || (e.old.size == 0 && e.old.modified == 0 && e.old.changed == 0 && !e.old.generation));
		}

		/// A file's attributes as fields: its mode in octal, owner, group and links; "- - - -" where none are known (a
		/// file that is not there, or one recorded by an earlier version).
		std::string attributeFields(const FileStamp& stamp)
		{
			if (!stamp.attributes)
				return "- - - -";
			const FileStamp::Attributes& a = *stamp.attributes;
			return fmt::format("{:o} {} {} {}", a.mode, a.uid, a.gid, a.links);
		}

		/// A move line's attributes, which journals of the fourth version record last.
		bool parseAttributes(std::istringstream& in, JournalEntry& e)
		{
			for (FileStamp* stamp : {&e.fresh, &e.old})
			{
				std::string words[4];
				for (std::string& word : words)
					in >> word;
				if (!in)
					return false;
				if (words[0] == "-" && words[1] == "-" && words[2] == "-" && words[3] == "-")
					continue;
				unsigned long long values[4];
				for (int i = 0; i < 4; ++i)
				{
					const char* digits = i == 0 ? "01234567" : "0123456789";
					if (words[i].empty() || words[i].size() > 22 || words[i].find_first_not_of(digits) != std::string::npos)
						return false;
					errno = 0;
					values[i] = std::strtoull(words[i].c_str(), nullptr, i == 0 ? 8 : 10);
					if (errno == ERANGE || (i < 3 && values[i] > UINT32_MAX))
						return false;
				}
				// Nothing is known of a file that is not there.
				if (!stamp->exists())
					return false;
				stamp->attributes =
				    FileStamp::Attributes{uint32_t(values[0]), uint32_t(values[1]), uint32_t(values[2]), uint64_t(values[3])};
			}
			return true;
		}

		/// The generation number of the file or folder of that identity at the name, where the file system gives one.
		/// Only a file or a folder is opened (opening a device may act on it), without following a link and without
		/// blocking (a FIFO swapped in meanwhile), and only when it is still the one looked at.
		std::optional<uint32_t> generationAt(int folder, const std::string& name, const struct stat& info)
		{
			if (!S_ISREG(info.st_mode) && !S_ISDIR(info.st_mode))
				return std::nullopt;
			const int fd = ::openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
			if (fd < 0)
				return std::nullopt;
			struct stat held;
			int generation = 0;
			const bool given = ::fstat(fd, &held) == 0 && held.st_dev == info.st_dev && held.st_ino == info.st_ino &&
			                   ::ioctl(fd, FS_IOC_GETVERSION, &generation) == 0;
			::close(fd);
			return given ? std::optional<uint32_t>(uint32_t(generation)) : std::nullopt;
		}

	} // namespace

	FileStamp stampAt(int folder, const std::string& name)
	{
		struct stat info;
		if (::fstatat(folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0)
			return {};
		return {{uint64_t(info.st_dev), uint64_t(info.st_ino)},
		        uint64_t(info.st_size),
		        Filesystem::nanoseconds(info.st_mtim),
		        Filesystem::nanoseconds(info.st_ctim),
		        generationAt(folder, name, info),
		        FileStamp::Attributes{uint32_t(info.st_mode), uint32_t(info.st_uid), uint32_t(info.st_gid), uint64_t(info.st_nlink)}};
	}

	bool isSameFile(const FileStamp& recorded, const FileStamp& now)
	{
		return recorded.exists() && recorded.id == now.id &&
		       (!recorded.generation || !now.generation || recorded.generation == now.generation);
	}

	bool isStill(const FileStamp& recorded, const FileStamp& now, bool changeTime)
	{
		return recorded.exists() && recorded.id == now.id && recorded.size == now.size && recorded.modified == now.modified &&
		       (!changeTime || recorded.changed == now.changed) &&
		       (!recorded.generation || !now.generation || recorded.generation == now.generation) &&
		       (!recorded.attributes || !now.attributes || *recorded.attributes == *now.attributes);
	}

	bool cannotTell(const FileStamp& recorded, const FileStamp& now, int64_t before)
	{
		constexpr int64_t second = 1000000000;
		const bool wholeSeconds = recorded.changed % second == 0 && recorded.modified % second == 0 && now.changed % second == 0;
		return !(recorded.generation && now.generation) && wholeSeconds && recorded.changed / second >= before / second;
	}

	int flushToDisk(int fd)
	{
		int result;
		do
			result = ::fsync(fd);
		while (result != 0 && errno == EINTR);
		// File systems that cannot flush a folder say EINVAL.
		return result == 0 || errno == EINVAL ? 0 : errno;
	}

	std::string journalName(const std::string& mark, Direction direction)
	{
		return mark + (direction == Direction::Finish ? kFinishSuffix : kUndoSuffix);
	}

	std::string unfinishedJournalName(const std::string& mark)
	{
		return mark + ".journal-new";
	}

	std::string keptFolderName(const std::string& mark)
	{
		return mark + ".kept";
	}

	bool ownsName(const std::string& mark, const std::string& name)
	{
		return name.compare(0, mark.size(), mark) == 0 && (name.size() == mark.size() || name[mark.size()] == '.');
	}

	std::string journalText(const Journal& journal)
	{
		// A set begun by an earlier version that noted no stamps keeps the rule it was begun with: its journal, written
		// anew as a recovery makes part of it whole, is of the last such version, which reads as this one does.
		const int version = journal.version < kFirstVersionNotingLandings ? kFirstVersionNotingLandings - 1 : kJournalVersion;
		std::string text = fmt::format("{}{}\n", kHeader, version);
		for (const JournalPart& p : journal.parts)
			text += fmt::format("part {} {} {} {} {} {}\n", field(p.folder), field(p.staging), p.folderId.device, p.folderId.inode, p.stagingId.device,
			                    p.stagingId.inode);
		text += fmt::format("self {}\n", journal.self);
		for (const JournalEntry& e : journal.entries)
			text += fmt::format("{} {} {} {} {} {} {} {} {} {} {} {} {} {} {} {} {:o} {} {} ", char(e.road), field(e.staged),
			                    field(e.target), field(e.kept), e.group, e.fresh.id.device, e.fresh.id.inode, e.fresh.size,
			                    e.fresh.modified, generationField(e.fresh.generation), e.old.id.device, e.old.id.inode, e.old.size,
			                    e.old.modified, e.old.changed, generationField(e.old.generation), e.oldMode, e.oldUid, e.oldGid) +
			        attributeFields(e.fresh) + " " + attributeFields(e.old) + "\n";
		return text + fmt::format("end {} {:016x}\n", journal.entries.size(), checksum(text));
	}

	std::optional<Journal> parseJournal(const std::string& text)
	{
		const size_t last = text.size() >= 2 ? text.rfind('\n', text.size() - 2) : std::string::npos;
		if (last == std::string::npos || text.back() != '\n')
			return std::nullopt;
		const std::string body = text.substr(0, last + 1);
		size_t count = 0;
		char end[4] = {};
		unsigned long long sum = 0;
		int used = 0;
		const std::string tail = text.substr(last + 1);
		if (std::sscanf(tail.c_str(), "%3s %zu %16llx\n%n", end, &count, &sum, &used) != 3 || std::string(end) != "end" ||
		    size_t(used) != tail.size() || sum != checksum(body))
			return std::nullopt;

		std::istringstream lines(body);
		std::string line;
		Journal journal;
		if (!std::getline(lines, line) || line.size() != std::string(kHeader).size() + 1 || line.compare(0, line.size() - 1, kHeader) != 0 ||
		    line.back() < '1' || line.back() > '0' + kJournalVersion)
			return std::nullopt;
		journal.version = line.back() - '0';
		// The set's folders, then which of them this is.
		while (journal.version > 1 && std::getline(lines, line))
		{
			std::istringstream in(line);
			std::string word, folder, staging, rest;
			in >> word;
			if (word == "self")
			{
				in >> journal.self;
				if (!in || (in >> rest) || journal.parts.empty() || journal.self >= journal.parts.size())
					return std::nullopt;
				break;
			}
			JournalPart p;
			in >> folder >> staging >> p.folderId.device >> p.folderId.inode >> p.stagingId.device >> p.stagingId.inode;
			const auto f = unfield(folder), n = unfield(staging);
			if (word != "part" || !in || (in >> rest) || !f || !n || f->empty() || f->front() != '/' || f->find('\0') != std::string::npos ||
			    !isPlainName(*n) || !p.folderId.exists() || !p.stagingId.exists())
				return std::nullopt;
			p.folder = *f;
			p.staging = *n;
			journal.parts.push_back(std::move(p));
		}
		if (journal.version > 1 && journal.parts.empty())
			return std::nullopt;
		while (std::getline(lines, line))
		{
			std::istringstream in(line);
			JournalEntry e;
			char road = 0;
			std::string staged, target, kept, rest;
			in >> road >> staged >> target >> kept;
			const bool read = journal.version == 1 ? parseFirstVersion(in, e) : parseStamps(in, e, journal.version);
			in >> std::oct >> e.oldMode >> std::dec >> e.oldUid >> e.oldGid;
			const bool attributes = journal.version < 4 || parseAttributes(in, e);
			const auto s = unfield(staged), t = unfield(target), k = unfield(kept);
			if (!read || !attributes || !in || (in >> rest) || !s || !t || !k || !isPlainName(*s) || !isPlainName(*t))
				return std::nullopt;
			e.road = static_cast<Road>(road);
			e.staged = *s;
			e.target = *t;
			e.kept = *k;
			// A second link lies in a folder of the staging folder's own.
			const bool keeps = e.road == Road::Link;
			const size_t slash = e.kept.find('/');
			if ((e.road != Road::New && e.road != Road::Exchange && !keeps && e.road != Road::Rename) || keeps != !e.kept.empty() ||
			    (keeps && (slash == std::string::npos || !isPlainName(e.kept.substr(0, slash)) || !isPlainName(e.kept.substr(slash + 1)))) ||
			    !e.fresh.exists() || (e.road == Road::New) == e.old.exists())
				return std::nullopt;
			journal.entries.push_back(std::move(e));
		}
		if (journal.entries.size() != count)
			return std::nullopt;
		return journal;
	}

	int writeJournal(int staging, const std::string& mark, const Journal& journal, Direction direction)
	{
		const std::string text = journalText(journal);
		const std::string unfinished = unfinishedJournalName(mark);
		const int fd = ::openat(staging, unfinished.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
		if (fd < 0)
			return errno;
		int code = 0;
		for (size_t at = 0; at < text.size() && code == 0;)
		{
			const ssize_t n = ::write(fd, text.data() + at, text.size() - at);
			if (n < 0 && errno != EINTR)
				code = errno;
			at += n > 0 ? size_t(n) : 0;
		}
		if (code == 0)
			code = flushToDisk(fd);
		if (::close(fd) != 0 && code == 0)
			code = errno;
		bool named = false;
		if (code == 0)
			named = (code = renamed(::renameat(staging, unfinished.c_str(), staging, journalName(mark, direction).c_str()))) == 0;
		if (code == 0)
			code = flushToDisk(staging);
		// A journal whose flush failed may be on disk or not: it goes, so that no later run acts on the moves of a run
		// that failed before it made them.
		if (code != 0)
			(void)::unlinkat(staging, (named ? journalName(mark, direction) : unfinished).c_str(), 0);
		return code;
	}

	int turnJournal(int staging, const std::string& mark, Direction to)
	{
		const Direction from = to == Direction::Finish ? Direction::Undo : Direction::Finish;
		const int code = renamed(::renameat(staging, journalName(mark, from).c_str(), staging, journalName(mark, to).c_str()));
		return code != 0 ? code : flushToDisk(staging);
	}

	std::optional<FoundJournal> findJournal(int staging, const std::string& mark)
	{
		for (const Direction direction : {Direction::Finish, Direction::Undo})
		{
			const int fd = ::openat(staging, journalName(mark, direction).c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
			if (fd < 0)
			{
				if (errno == ENOENT)
					continue;
				return FoundJournal{direction, std::nullopt};
			}
			std::string text;
			char buffer[65536];
			ssize_t n;
			while ((n = ::read(fd, buffer, sizeof buffer)) > 0 || (n < 0 && errno == EINTR))
				text.append(buffer, size_t(std::max<ssize_t>(n, 0)));
			struct stat info;
			const bool regular = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
			::close(fd);
			FoundJournal found{direction, regular && n == 0 ? parseJournal(text) : std::nullopt, regular ? Filesystem::nanoseconds(info.st_ctim) : 0};
			// Only one of the names is ever there: a journal is turned round by a rename.
			if (direction == Direction::Finish && ::faccessat(staging, journalName(mark, Direction::Undo).c_str(), F_OK, AT_SYMLINK_NOFOLLOW) == 0)
				found.journal.reset();
			return found;
		}
		return std::nullopt;
	}

	namespace
	{
		/// A number as digits from 0 up (with no sign or blank), that fits 64 bits.
		std::optional<uint64_t> numberOf(const std::string& digits)
		{
			if (digits.empty() || digits.size() > 20 || digits.find_first_not_of("0123456789") != std::string::npos)
				return std::nullopt;
			errno = 0;
			const unsigned long long value = std::strtoull(digits.c_str(), nullptr, 10);
			return errno == ERANGE ? std::nullopt : std::optional<uint64_t>(value);
		}

		/// A time in ns since the epoch, as digits from 0 up, that fits its type.
		std::optional<int64_t> timeOf(const std::string& digits)
		{
			const std::optional<uint64_t> value = numberOf(digits);
			return value && *value <= uint64_t(INT64_MAX) ? std::optional<int64_t>(int64_t(*value)) : std::nullopt;
		}

		/// A name as one field: its bytes in hexadecimal, which no name a file system takes can break.
		std::string toHex(const std::string& name)
		{
			std::string text;
			for (const unsigned char c : name)
				text += fmt::format("{:02x}", c);
			return text;
		}

		std::optional<std::string> fromHex(const std::string& hex)
		{
			const std::string digits = "0123456789abcdef";
			if (hex.empty() || hex.size() % 2 != 0 || hex.find_first_not_of(digits) != std::string::npos)
				return std::nullopt;
			std::string name;
			for (size_t i = 0; i < hex.size(); i += 2)
				name += char(digits.find(hex[i]) * 16 + digits.find(hex[i + 1]));
			return name;
		}
	} // namespace

	std::string landingsText(const Landings& landings)
	{
		std::string text = std::to_string(landings.by) + "\n";
		for (const auto& [target, by] : landings.later)
			text += toHex(target) + " " + std::to_string(by) + "\n";
		for (const std::string& target : landings.moving)
			text += toHex(target) + " moving\n";
		return text;
	}

	std::optional<Landings> parseLandings(const std::string& text)
	{
		std::istringstream in(text);
		std::string line;
		std::optional<int64_t> by;
		if (!std::getline(in, line) || !(by = timeOf(line)))
			return std::nullopt;
		Landings landings;
		landings.by = *by;
		while (std::getline(in, line))
		{
			const size_t blank = line.find(' ');
			const std::optional<std::string> target = blank == std::string::npos ? std::nullopt : fromHex(line.substr(0, blank));
			const std::string when = blank == std::string::npos ? std::string() : line.substr(blank + 1);
			if (!target || !isPlainName(*target))
				continue;
			if (when == "moving")
				landings.moving.push_back(*target);
			else if (const std::optional<int64_t> at = timeOf(when))
				landings.later.emplace_back(*target, *at);
		}
		return landings;
	}

	std::string landedText(const Landed& landed)
	{
		return fmt::format("{} {} {} {}\n", toHex(landed.target), landed.id.device, landed.id.inode, landed.changed);
	}

	std::vector<Landed> parseLanded(const std::string& text)
	{
		std::vector<Landed> lines;
		std::istringstream in(text);
		for (std::string line; std::getline(in, line);)
		{
			if (in.eof())
				break; // no line break after it: cut short
			std::istringstream fields(line);
			std::string target, device, inode, changed, rest;
			fields >> target >> device >> inode >> changed;
			const std::optional<std::string> name = fromHex(target);
			const std::optional<uint64_t> d = numberOf(device), i = numberOf(inode);
			const std::optional<int64_t> c = timeOf(changed);
			if (!fields || (fields >> rest) || !name || !isPlainName(*name) || !d || !i || !c || *i == 0)
				continue;
			lines.push_back({*name, {*d, *i}, *c});
		}
		return lines;
	}

	std::string landedNoteName(const std::string& mark)
	{
		return mark + ".stamps";
	}

	std::optional<std::string> readNote(int staging, const std::string& name)
	{
		const Descriptor fd(::openat(staging, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
		std::string text;
		char buffer[4096];
		for (ssize_t n; fd >= 0 && (n = ::read(fd, buffer, sizeof buffer)) != 0;)
			if (n > 0)
				text.append(buffer, size_t(n));
			else if (errno != EINTR)
				return std::nullopt;
		return fd < 0 ? std::nullopt : std::optional<std::string>(text);
	}

	LandedNote::LandedNote(int staging, const std::string& mark)
	    : m_staging(staging)
	    , m_name(landedNoteName(mark))
	{
		const std::string text = readNote(staging, m_name).value_or(std::string());
		const size_t last = text.rfind('\n');
		m_end = last == std::string::npos ? 0 : last + 1;
		m_landed = parseLanded(text.substr(0, m_end));
	}

	void LandedNote::open()
	{
		if (m_fd >= 0)
			return;
		m_fd = Descriptor(::openat(m_staging, m_name.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600));
		struct stat info;
		// Only a file of its own; a line a power cut left unfinished goes, so that the next one starts a line.
		if (m_fd >= 0 && (::fstat(m_fd, &info) != 0 || !S_ISREG(info.st_mode) || ::ftruncate(m_fd, off_t(m_end)) != 0))
			m_fd = Descriptor();
	}

	void LandedNote::note(const std::string& target, const struct stat& landed)
	{
		const Landed line{target, idOf(landed), Filesystem::nanoseconds(landed.st_ctim)};
		m_landed.push_back(line);
		open();
		if (m_fd < 0)
			return;
		const std::string text = landedText(line);
		size_t at = 0;
		for (ssize_t n; at < text.size();)
			if ((n = ::pwrite(m_fd, text.data() + at, text.size() - at, off_t(m_end + at))) > 0)
				at += size_t(n);
			else if (n == 0 || errno != EINTR)
				break;
		// A line written in part is written over by the next.
		if (at != text.size())
			return;
		m_end += at;
		(void)flushToDisk(m_fd);
	}

	bool LandedNote::noted(const std::string& target, const FileStamp& now) const
	{
		return now.exists() && std::find(m_landed.begin(), m_landed.end(), Landed{target, now.id, now.changed}) != m_landed.end();
	}

	namespace
	{
		/// Where the staging folder keeps the file that a move replaced, while the set is not whole; empty for none.
		std::string keptOld(const JournalEntry& e)
		{
			return e.road == Road::Exchange ? e.staged : e.road == Road::Link ? e.kept : std::string();
		}

		/// What is known of one move as settling finds it.
		struct Found
		{
			bool landed = false;    ///< its file is in place
			bool finishes = false;  ///< it can be finished (or is)
			bool undoes = false;    ///< it can be undone (or need not be)
			bool unsure = false;    ///< its target cannot be told from a file made anew since
			bool changed = false;   ///< its target, not replaced yet, changed since
			bool stays = false;     ///< it landed and changed since, and is left as it is while its group is undone round it
		};

		/// Whether `now`, at the entry's target, is the file a move of it landed there (the staged file, or the one an
		/// undo put back), untouched since: noted so as it landed, or, where the move swapped names, of the very change
		/// time of what it took into the staging folder, which a swap mostly stamps with the same time, while that is
		/// still `partner` (the file recorded for it). Only the same time tells: where the kernel stamped the two a
		/// moment apart, which of them came first is its own, and the file counts as changed.
		bool untouchedSinceMoved(int staging, const JournalEntry& e, const FileStamp& now, const FileStamp& partner,
		                         const SettleTimes& times)
		{
			if (times.landings && times.landings->noted(e.target, now))
				return true;
			if (e.road != Road::Exchange)
				return false;
			const FileStamp swapped = stampAt(staging, e.staged);
			return isStill(partner, swapped, false) && swapped.changed == now.changed;
		}
	} // namespace

	Settled settle(int folder, int staging, const std::vector<JournalEntry>& entries, Direction direction, const SettleTimes& times, bool eitherWay)
	{
		Settled out;
		std::vector<Found> found(entries.size());
		for (size_t i = 0; i < entries.size(); ++i)
		{
			const JournalEntry& e = entries[i];
			Found& f = found[i];
			const FileStamp target = stampAt(folder, e.target);
			f.landed = isSameFile(e.fresh, target);
			if (f.landed)
			{
				// Undone only while it is as it landed (a file edited since stays as the user left it) and what it
				// replaced is still kept.
				const std::string old = keptOld(e);
				f.finishes = true;
				const auto later =
				    std::find_if(times.landedLater.begin(), times.landedLater.end(), [&](const auto& l) { return l.first == e.target; });
				const bool asLanded = untouchedSinceMoved(staging, e, target, e.old, times) ||
				                      (times.landedBy && target.changed <= *times.landedBy) ||
				                      (later != times.landedLater.end() && target.changed <= later->second);
				f.undoes = isStill(e.fresh, target, false) && asLanded && (old.empty() || isSameFile(e.old, stampAt(staging, old)));
				// A live run's undo leaves it as it is, and keeps what it replaced.
				f.stays = !f.undoes && times.undoRound;
				f.changed = f.stays;
				f.undoes = f.undoes || f.stays;
				continue;
			}
			// Not replaced yet, or put back: finished only where its target is still exactly the file recorded (a file
			// edited in place, or made anew under the inode number of one removed, is not), or untouched since an undo put
			// it back, and the staged file the one that was to land.
			const bool untouched = e.road == Road::New
			                           ? !target.exists()
			                           : isStill(e.old, target, true) ||
			                                 (isStill(e.old, target, false) && untouchedSinceMoved(staging, e, target, e.fresh, times));
			// Where times are whole seconds, a file made anew since the record may show its times: the staged file's
			// last write, which came before the record, says from when.
			f.unsure = untouched && e.road != Road::New && cannotTell(e.old, target, e.fresh.modified);
			// Undoing renamed back what it put back, which changed its change time: there, only another file counts.
			f.changed = direction == Direction::Finish ? !untouched : e.road == Road::New ? target.exists() : !isSameFile(e.old, target);
			f.finishes = untouched && !f.unsure && isStill(e.fresh, stampAt(staging, e.staged), false);
			f.undoes = true;
		}

		// Each group goes one way or, where neither, is left with both versions kept.
		std::vector<int> way(entries.size(), -1);      // -1 nothing, else the Direction to move it
		std::vector<int> groupWay(entries.size(), -1); // the way its group goes, -1 for neither
		std::vector<bool> settledGroup(entries.size(), false);
		for (size_t i = 0; i < entries.size(); ++i)
		{
			if (settledGroup[i])
				continue;
			std::vector<size_t> members;
			for (size_t j = i; j < entries.size(); ++j)
				if (j == i || (entries[i].group != 0 && entries[j].group == entries[i].group))
				{
					members.push_back(j);
					settledGroup[j] = true;
				}
			const bool finishes = std::all_of(members.begin(), members.end(), [&](size_t j) { return found[j].finishes; });
			const bool undoes = std::all_of(members.begin(), members.end(), [&](size_t j) { return found[j].undoes; });
			const bool first = direction == Direction::Finish ? finishes : undoes;
			const bool other = direction == Direction::Finish ? undoes : eitherWay && finishes;
			if (!first && !other)
			{
				// Neither way: its files stay as they are, each one's other version in the staging folder.
				Unresolved u;
				for (const size_t j : members)
				{
					const JournalEntry& e = entries[j];
					u.members.push_back({e.target, found[j].landed, found[j].landed ? keptOld(e) : e.staged});
					if (found[j].unsure)
						u.unsure.push_back(e.target);
					else if (!found[j].finishes)
						u.unfinished.push_back(e.target);
					if (!found[j].undoes)
						u.moved.push_back(e.target);
				}
				out.unresolved.push_back(std::move(u));
				continue;
			}
			const Direction to = first ? direction : direction == Direction::Finish ? Direction::Undo : Direction::Finish;
			for (const size_t j : members)
				groupWay[j] = int(to);
			// The first target that keeps the group from finishing, which the others go with.
			std::string blocking;
			for (const size_t j : members)
			{
				if (found[j].unsure)
					out.unsure.push_back(entries[j].target);
				else if (found[j].changed || (to != direction && found[j].landed && !found[j].undoes))
					out.changed.push_back(entries[j].target); // a file it landed, edited since: the group is finished round it
				if (blocking.empty() && (found[j].unsure || found[j].changed))
					blocking = entries[j].target;
			}
			for (const size_t j : members)
			{
				if (found[j].landed == (to == Direction::Finish) || found[j].stays)
					continue; // as that way wants it already, or left as it is
				way[j] = int(to);
				if (to == Direction::Undo && direction == Direction::Finish && !blocking.empty())
					out.putBack.emplace_back(entries[j].target, blocking);
			}
			// Those not replaced that stay so with the file that changed.
			if (to == Direction::Undo && direction == Direction::Finish && !blocking.empty())
				for (const size_t j : members)
					if (!found[j].landed && found[j].finishes)
						out.heldBack.emplace_back(entries[j].target, blocking);
		}

		auto move = [&](const JournalEntry& e, Direction to)
		{ return to == Direction::Finish ? makeMove(folder, staging, e, times.landings) : undoMove(folder, staging, e, times.landings); };
		auto back = [](Direction to) { return to == Direction::Finish ? Direction::Undo : Direction::Finish; };
		std::vector<size_t> made;
		// Last first, as undoing goes; moves of one journal never share a name, so the order is free otherwise.
		for (size_t i = entries.size(); i-- > 0;)
		{
			if (way[i] < 0)
				continue;
			const Direction to = Direction(way[i]);
			const int code = move(entries[i], to);
			if (code != 0) // not put back after all
				out.putBack.erase(
				    std::remove_if(out.putBack.begin(), out.putBack.end(), [&](const auto& p) { return p.first == entries[i].target; }),
				    out.putBack.end());
			// Undoing, a target that is no longer the file landed (something put in its place, which went back) is left
			// as it is, as one changed since: what it replaced stays kept.
			if (code == kMetAnother && to == Direction::Undo)
			{
				out.changed.push_back(entries[i].target);
				continue;
			}
			if (code != 0)
			{
				out.failed.emplace_back(entries[i].target, code);
				// What of its group moved here goes back, so that no half of it stays.
				for (auto j = made.begin(); j != made.end();)
					if (entries[i].group != 0 && entries[*j].group == entries[i].group && move(entries[*j], back(Direction(way[*j]))) == 0)
						j = made.erase(j);
					else
						++j;
				if (to == Direction::Finish && direction == Direction::Finish)
					break;
				continue;
			}
			made.push_back(i);
		}
		for (const size_t i : made)
			if (Direction(way[i]) == Direction::Finish)
				++out.finished;
			else
				++out.undone;
		// What a group undone replaced and cannot put back is kept, under its own name where it was a second link.
		for (size_t i = 0; i < entries.size(); ++i)
		{
			const JournalEntry& e = entries[i];
			const std::string old = keptOld(e);
			// Kept only where something else stands in its place: a file landed that a move failed to take back keeps
			// the record instead.
			const FileStamp there = stampAt(folder, e.target);
			const bool tookIt =
			    e.road != Road::Link || found[i].stays || std::find(times.moved.begin(), times.moved.end(), e.target) != times.moved.end();
			if (groupWay[i] != int(Direction::Undo) || old.empty() || !tookIt || !isSameFile(e.old, stampAt(staging, old)) ||
			    isSameFile(e.old, there) || (isSameFile(e.fresh, there) && !found[i].stays))
				continue;
			const bool named = old != e.staged && !stampAt(staging, e.staged).exists() &&
			                   renamedWithoutReplacing(staging, old.c_str(), staging, e.staged.c_str()) == 0;
			out.kept.emplace_back(e.target, named ? e.staged : old);
		}
		return out;
	}
} // namespace Quorvane::Staging
