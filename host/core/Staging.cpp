#include "host/core/Staging.h"

#include "host/core/Filesystem.h"
#include "host/core/Log.h"
#include "host/core/StagingJournal.h"

#include <fmt/core.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iterator>
#include <mutex>
#include <random>
#include <set>
#include <system_error>
#include <tuple>
#include <utility>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace Quorvane::Staging
{
	using Filesystem::systemError;

	namespace
	{
		const char* const kCategory = "Core.Staging";
		const char* const kPrefix = ".qvhost-";
		constexpr size_t kRandomLength = 6; // as mkdtemp's XXXXXX
		/// How deep a removal goes: what a staging folder may hold (a folder of items, their folders).
		constexpr int kDepth = 8;
		/// Every signal whose default ends the process and that a process may catch.
		constexpr int kHeldSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGXCPU, SIGVTALRM, SIGPROF, SIGPIPE};

		/// The staging folders a signal handler removes, by the descriptors their runs hold: fixed storage, so the
		/// handler neither allocates nor locks. A slot is filled before it is marked used and unmarked before its
		/// descriptors close.
		struct Slot
		{
			std::atomic<bool> used{false};
			bool taken = false; ///< filled, under g_slotMutex
			int folder = -1;    ///< the folder it lies in
			int staging = -1;   ///< the staging folder
			uint64_t device = 0, inode = 0;
			char name[32]; ///< its name in the folder, which is its mark's
		};
		constexpr int kSlots = 64;
		Slot g_slots[kSlots];
		std::mutex g_slotMutex;
		std::once_flag g_handlersInstalled;

		/// Signals held off: above 0 while something that must not be cut short runs (how many holds), -1 once a
		/// signal ends the process. A signal that comes while held waits in g_pending for the last hold to go.
		std::atomic<int> g_held{0};
		std::atomic<int> g_pending{0};
		static_assert(std::atomic<int>::is_always_lock_free && std::atomic<bool>::is_always_lock_free,
		              "the signal handler needs lock-free atomics");

		/// A descriptor closed when it goes.
		class Descriptor
		{
		public:
			explicit Descriptor(int fd = -1)
			    : m_fd(fd)
			{
			}
			~Descriptor()
			{
				if (m_fd >= 0)
					::close(m_fd);
			}
			Descriptor(Descriptor&& other) noexcept
			    : m_fd(std::exchange(other.m_fd, -1))
			{
			}
			Descriptor(const Descriptor&) = delete;
			Descriptor& operator=(const Descriptor&) = delete;
			Descriptor& operator=(Descriptor&& other) noexcept
			{
				std::swap(m_fd, other.m_fd);
				return *this;
			}
			operator int() const { return m_fd; }

		private:
			int m_fd;
		};

		FileId idOf(const struct stat& info)
		{
			return {uint64_t(info.st_dev), uint64_t(info.st_ino)};
		}

		/// Whether the name in the folder is the file or folder of that identity (not following a link). Async-signal-safe.
		bool isAt(int folder, const char* name, uint64_t device, uint64_t inode)
		{
			struct stat info;
			return ::fstatat(folder, name, &info, AT_SYMLINK_NOFOLLOW) == 0 && uint64_t(info.st_dev) == device && uint64_t(info.st_ino) == inode;
		}

		/// Removes what lies under the open folder but the entry named `keep`: only system calls, which are safe in
		/// a signal handler (no opendir, which allocates), depth-limited. Entries are read again after removals,
		/// which may move them.
		void removeContents(int dirFd, int depth, const char* keep)
		{
			alignas(dirent64) char buffer[4096];
			for (int pass = 0; pass < 64; ++pass)
			{
				bool removed = false;
				::lseek(dirFd, 0, SEEK_SET);
				for (long n; (n = ::syscall(SYS_getdents64, dirFd, buffer, sizeof(buffer))) > 0;)
					for (long at = 0; at < n;)
					{
						const dirent64* e = reinterpret_cast<const dirent64*>(buffer + at);
						at += e->d_reclen;
						if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0 || (keep && std::strcmp(e->d_name, keep) == 0))
							continue;
						if (::unlinkat(dirFd, e->d_name, 0) == 0)
						{
							removed = true;
							continue;
						}
						if (depth == 0)
							continue;
						const int sub = ::openat(dirFd, e->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
						if (sub >= 0)
						{
							removeContents(sub, depth - 1, nullptr);
							::close(sub);
						}
						removed = ::unlinkat(dirFd, e->d_name, AT_REMOVEDIR) == 0 || removed;
					}
				if (!removed)
					break;
			}
		}

		/// Whether the open folder holds nothing. Async-signal-safe.
		bool isEmptyFolder(int dirFd)
		{
			alignas(dirent64) char buffer[1024];
			::lseek(dirFd, 0, SEEK_SET);
			for (long n; (n = ::syscall(SYS_getdents64, dirFd, buffer, sizeof(buffer))) > 0;)
				for (long at = 0; at < n;)
				{
					const dirent64* e = reinterpret_cast<const dirent64*>(buffer + at);
					at += e->d_reclen;
					if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
						return false;
				}
			return true;
		}

		/// Whether the staging folder holds a journal: its set is not whole yet, and what it holds is needed.
		/// Async-signal-safe.
		bool holdsJournal(int dirFd, const char* mark)
		{
			char name[64];
			for (const char* suffix : {kFinishSuffix, kUndoSuffix})
			{
				const size_t length = std::strlen(mark), more = std::strlen(suffix);
				if (length + more >= sizeof(name))
					return true;
				std::memcpy(name, mark, length);
				std::memcpy(name + length, suffix, more + 1);
				if (::faccessat(dirFd, name, F_OK, AT_SYMLINK_NOFOLLOW) == 0)
					return true;
			}
			return false;
		}

		/// Removes the staging folder held open (named `name` in the folder held open), its mark last: a removal cut
		/// short leaves a folder that still shows for an abandoned staging folder. Only what it holds goes, whatever its
		/// name leads to now; the name itself goes only while it still leads to it. One that holds a journal stays
		/// whole. Async-signal-safe.
		void removeStaging(int folder, int staging, const char* name, uint64_t device, uint64_t inode)
		{
			if (staging < 0 || holdsJournal(staging, name))
				return;
			removeContents(staging, kDepth, name);
			::unlinkat(staging, name, 0);
			if (isAt(folder, name, device, inode))
				::unlinkat(folder, name, AT_REMOVEDIR);
		}

		/// Removes every registered folder and lets the signal take its default course. Async-signal-safe.
		void endBy(int signal)
		{
			for (Slot& slot : g_slots)
				if (slot.used.exchange(false))
					removeStaging(slot.folder, slot.staging, slot.name, slot.device, slot.inode);
			struct sigaction action = {};
			action.sa_handler = SIG_DFL;
			sigemptyset(&action.sa_mask);
			::sigaction(signal, &action, nullptr);
			// In the handler the signal is blocked until it returns, and then ends the process; elsewhere at once.
			::raise(signal);
		}

		void onSignal(int signal)
		{
			const int savedErrno = errno;
			for (;;)
			{
				int state = g_held.load();
				if (state < 0)
					break; // another thread is ending the process
				if (state > 0)
				{
					g_pending.store(signal);
					// Still held: the last hold to go sees the signal. Otherwise it may have looked already.
					if (g_held.load() > 0)
						break;
					continue;
				}
				if (g_held.compare_exchange_weak(state, -1))
				{
					endBy(signal);
					break;
				}
			}
			errno = savedErrno;
		}

		void installHandlers()
		{
			for (int signal : kHeldSignals)
			{
				struct sigaction old = {};
				::sigaction(signal, nullptr, &old);
				// A signal the caller chose to ignore (nohup) stays ignored.
				if (old.sa_handler == SIG_IGN)
					continue;
				struct sigaction action = {};
				action.sa_handler = &onSignal;
				action.sa_flags = SA_RESTART;
				sigemptyset(&action.sa_mask);
				for (int other : kHeldSignals)
					sigaddset(&action.sa_mask, other);
				::sigaction(signal, &action, nullptr);
			}
		}

		/// While it lives, the held signals wait; one that came meanwhile ends the process when the last hold goes.
		/// Any thread may take the signal, so a mask of this thread alone would not do.
		class SignalHold
		{
		public:
			SignalHold()
			{
				for (;;)
				{
					int state = g_held.load();
					if (state >= 0 && g_held.compare_exchange_weak(state, state + 1))
						return;
					if (state < 0)
						::usleep(1000); // a signal is ending the process
				}
			}
			~SignalHold()
			{
				if (g_held.fetch_sub(1) != 1)
					return;
				const int signal = g_pending.exchange(0);
				if (signal == 0)
					return;
				int idle = 0;
				if (g_held.compare_exchange_strong(idle, -1))
					endBy(signal);
				// A handler on another thread is ending the process, or the signal's default did not.
				::_exit(128 + signal);
			}
			SignalHold(const SignalHold&) = delete;
			SignalHold& operator=(const SignalHold&) = delete;
		};

		/// Registers the staging folder for removal by a signal; its slot, or -1 when all are taken.
		int registerFolder(int folder, int staging, const std::string& name, const FileId& id)
		{
			if (name.size() >= sizeof(Slot::name))
				return -1;
			std::lock_guard<std::mutex> lock(g_slotMutex);
			for (int i = 0; i < kSlots; ++i)
			{
				Slot& slot = g_slots[i];
				if (slot.taken)
					continue;
				slot.taken = true;
				slot.folder = folder;
				slot.staging = staging;
				slot.device = id.device;
				slot.inode = id.inode;
				std::memcpy(slot.name, name.c_str(), name.size() + 1);
				slot.used.store(true);
				return i;
			}
			return -1;
		}

		void unregisterFolder(int slot)
		{
			if (slot < 0)
				return;
			std::lock_guard<std::mutex> lock(g_slotMutex);
			g_slots[slot].used.store(false);
			g_slots[slot].taken = false;
		}

		bool isStagingName(const std::string& name)
		{
			const size_t prefix = std::strlen(kPrefix);
			return name.size() == prefix + kRandomLength && name.compare(0, prefix, kPrefix) == 0 &&
			       std::all_of(name.begin() + prefix, name.end(), [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; });
		}

		/// A fresh staging folder name, as mkdtemp would make it.
		std::string randomStagingName()
		{
			static const char letters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
			unsigned char bytes[kRandomLength];
			if (::getrandom(bytes, sizeof bytes, 0) != ssize_t(sizeof bytes))
			{
				std::random_device device;
				for (unsigned char& b : bytes)
					b = static_cast<unsigned char>(device());
			}
			std::string name = kPrefix;
			for (unsigned char b : bytes)
				name += letters[b % (sizeof letters - 1)];
			return name;
		}

		int lockExclusive(int fd, int how)
		{
			int result;
			do
				result = ::flock(fd, how);
			while (result != 0 && errno == EINTR);
			return result;
		}

		/// The folders held open, each locked through a descriptor of its own (a lock goes with the descriptor, and
		/// two on one folder would wait for each other), once however often it is given, in the order of their device
		/// and inode so that two runs locking the same folders cannot wait for each other.
		class FolderLocks
		{
		public:
			explicit FolderLocks(const std::vector<int>& folders)
			{
				for (const int folder : folders)
				{
					Descriptor fd(::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
					struct stat info;
					if (fd >= 0 && ::fstat(fd, &info) == 0 && !holds(idOf(info)))
						m_opened.emplace_back(idOf(info), std::move(fd));
				}
				std::sort(m_opened.begin(), m_opened.end(), [](const auto& a, const auto& b)
				          { return std::tie(a.first.device, a.first.inode) < std::tie(b.first.device, b.first.inode); });
				for (const auto& [id, fd] : m_opened)
					// A file system without locks leaves the folder unlocked; the moves run all the same.
					lockExclusive(fd, LOCK_EX);
			}

			/// Flushes every folder's entries; 0, or errno.
			int flush() const
			{
				for (const auto& [id, fd] : m_opened)
					if (const int code = flushToDisk(fd))
						return code;
				return 0;
			}

		private:
			bool holds(const FileId& id) const
			{
				return std::any_of(m_opened.begin(), m_opened.end(), [&](const auto& o) { return o.first == id; });
			}

			std::vector<std::pair<FileId, Descriptor>> m_opened;
		};

		/// Warns once a process, however often the same is found.
		void warnOnce(const std::string& text)
		{
			static std::mutex mutex;
			static std::set<std::string> warned;
			std::lock_guard<std::mutex> lock(mutex);
			if (warned.insert(text).second)
				QV_LOG_WARN(kCategory, "{}", text);
		}

		/// Warns of a folder named like a staging folder that is left as it is.
		void warnLeft(const std::string& path, const std::string& why)
		{
			warnOnce("'" + path + "' is left as it is: " + why);
		}

		/// Names the targets that settling left alone.
		void warnLeftAlone(const std::string& folder, const Settled& settled)
		{
			for (const std::string& target : settled.changed)
				QV_LOG_WARN(kCategory, "'{}' changed after a run was stopped while it moved its files into place; it is left as it is",
				            (fs::path(folder) / target).string());
			for (const auto& [target, with] : settled.heldBack)
				QV_LOG_WARN(kCategory, "'{}' is left as it is too, as '{}', which goes with it, is", (fs::path(folder) / target).string(),
				            (fs::path(folder) / with).string());
		}

		std::string files(size_t count)
		{
			return std::to_string(count) + (count == 1 ? " file" : " files");
		}

		std::string pathIn(const std::string& folder, const std::string& name)
		{
			return (fs::path(folder) / name).string();
		}

		/// What in the open staging folder no run makes (anything but files and folders on its own device, or deeper
		/// than a removal goes), said as a sweep says why it leaves the folder; nothing when there is none.
		std::optional<std::string> foreignContent(int folder, dev_t device, int depth = 0, const std::string& within = {})
		{
			DIR* dir = ::fdopendir(::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
			if (!dir)
				return "what it holds cannot be read (" + systemError(errno) + ")";
			std::optional<std::string> found;
			for (const dirent* e; !found && (e = ::readdir(dir));)
			{
				const std::string name = e->d_name;
				if (name == "." || name == "..")
					continue;
				struct stat info;
				if (::fstatat(folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 || info.st_dev != device || depth >= kDepth ||
				    !(S_ISREG(info.st_mode) || S_ISDIR(info.st_mode)))
				{
					found = "it holds '" + within + name + "', which no run makes";
					break;
				}
				if (!S_ISDIR(info.st_mode))
					continue;
				const Descriptor sub(::openat(folder, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
				found = sub < 0 ? "it holds '" + within + name + "', which no run makes" : foreignContent(sub, device, depth + 1, within + name + "/");
			}
			::closedir(dir);
			return found;
		}

		/// The names in the open folder.
		std::vector<std::string> namesIn(int folder)
		{
			std::vector<std::string> names;
			DIR* dir = ::fdopendir(::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
			if (!dir)
				return names;
			for (const dirent* e; (e = ::readdir(dir));)
				if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
					names.push_back(e->d_name);
			::closedir(dir);
			std::sort(names.begin(), names.end());
			return names;
		}

		/// The name a staging folder's mark has while it is made, before it is locked and takes the folder's name.
		constexpr const char* kUnnamedMark = "mark";

		/// Whether a file is a staging folder's mark as a run makes it: an empty regular file, private to this user,
		/// of one name.
		bool isBareMark(const struct stat& mark)
		{
			return S_ISREG(mark.st_mode) && mark.st_size == 0 && mark.st_uid == ::geteuid() && (mark.st_mode & 07777) == 0600 && mark.st_nlink == 1;
		}

		/// An abandoned staging folder of this user's runs, held open with its mark locked while it is held.
		struct Abandoned
		{
			std::string folderPath; ///< the folder it lies in, for messages
			std::string name;
			int folder = -1; ///< the folder it lies in (held by the caller)
			Descriptor staging;
			Descriptor mark;
			FileId id;

			std::string path() const { return pathIn(folderPath, name); }
		};

		/// The staging folder `name` in the folder held open, when it provably is an abandoned one of this user's runs.
		/// Otherwise nothing, with `why` saying why it is not one where that is worth a warning (empty for a live run's
		/// folder, one being made, or one that went meanwhile).
		std::optional<Abandoned> takeAbandoned(int folder, const std::string& folderPath, const std::string& name, std::string* why,
		                                       bool* busy = nullptr)
		{
			struct stat dir, named, mark;
			if (::fstatat(folder, name.c_str(), &dir, AT_SYMLINK_NOFOLLOW) != 0)
				return std::nullopt;
			auto notOne = [&](const std::string& reason)
			{
				*why = reason;
				return std::nullopt;
			};
			if (S_ISLNK(dir.st_mode))
				return notOne("it is a link");
			// A file of that name is a user's, or the mark of the staging folder a sweep looks into.
			if (!S_ISDIR(dir.st_mode))
				return std::nullopt;
			// Another user's folder is not this run's to judge, nor to open.
			if (dir.st_uid != ::geteuid())
				return notOne("it belongs to another user");
			Abandoned found{folderPath, name, folder, Descriptor(::openat(folder, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)), Descriptor(), {}};
			if (found.staging < 0 || ::fstat(found.staging, &dir) != 0)
				return std::nullopt;
			found.id = idOf(dir);
			// One without a mark is a user's, or is being made.
			if (::fstatat(found.staging, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0)
				return std::nullopt;
			found.mark = Descriptor(::openat(found.staging, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
			if (found.mark < 0)
				return notOne("its mark cannot be opened (" + systemError(errno) + ")");
			// Its owner holds the lock while it lives, from before the mark has its name.
			if (::flock(found.mark, LOCK_EX | LOCK_NB) != 0)
			{
				if (busy)
					*busy = true;
				return std::nullopt;
			}
			// Looked at again under the lock: a run that removed the folder meanwhile has left nothing to judge.
			if (!isAt(folder, name.c_str(), found.id.device, found.id.inode) || ::fstatat(found.staging, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 ||
			    ::fstat(found.mark, &mark) != 0 || idOf(named) != idOf(mark))
				return std::nullopt;
			if ((dir.st_mode & 07777) != 0700)
				return notOne("its folder is not private to its owner");
			if (!isBareMark(mark))
				return notOne("its mark is not an empty private file");
			if (const std::optional<std::string> foreign = foreignContent(found.staging, dir.st_dev))
				return notOne(*foreign);
			return found;
		}

		/// Whether two journals are of one set: they name the same staging folders in the same order.
		bool sameSet(const Journal& a, const Journal& b)
		{
			return a.parts.size() == b.parts.size() &&
			       std::equal(a.parts.begin(), a.parts.end(), b.parts.begin(), [](const JournalPart& x, const JournalPart& y) { return x.stagingId == y.stagingId; });
		}

		bool actsOn(const std::optional<FoundJournal>& found)
		{
			return found && found->journal && found->journal->version == kJournalVersion;
		}

		/// Another folder of a set being made whole: its staging folder, where the path the journal recorded still leads
		/// to it and it provably is an abandoned one, and its journal.
		struct Member
		{
			Descriptor folder;
			std::optional<Abandoned> held;
			std::optional<FoundJournal> journal;
			bool busy = false; ///< another run holds it now
		};

		void reach(const JournalPart& part, Member& m)
		{
			m.folder = Descriptor(::open(part.folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
			struct stat info;
			if (m.folder < 0 || ::fstat(m.folder, &info) != 0 || idOf(info) != part.folderId ||
			    !isAt(m.folder, part.staging.c_str(), part.stagingId.device, part.stagingId.inode))
				return;
			std::string why;
			m.held = takeAbandoned(m.folder, part.folder, part.staging, &why, &m.busy);
			if (!why.empty())
				warnLeft(pathIn(part.folder, part.staging), "it is named like a staging folder of qvhost but " + why);
			if (m.held && m.held->id != part.stagingId)
				m.held.reset();
			if (m.held)
				m.journal = findJournal(m.held->staging, part.staging);
		}

		/// Says that the abandoned staging folder, whose set no record lets this run make whole (`why` its record ...),
		/// is left as it is, and what it keeps: its files are those of the two runs that are not in place, so of each
		/// name the older one is the old set's and the newer one the new set's. Said once; again only once it changed,
		/// as the folder remembers in a note of its own what it said last.
		void leaveUnsettled(const Abandoned& a, const std::string& why)
		{
			size_t older = 0, newer = 0;
			for (const std::string& name : namesIn(a.staging))
			{
				struct stat kept, there;
				if (ownsName(a.name, name) || ::fstatat(a.staging, name.c_str(), &kept, AT_SYMLINK_NOFOLLOW) != 0)
					continue;
				const bool isNewer = ::fstatat(a.folder, name.c_str(), &there, AT_SYMLINK_NOFOLLOW) != 0 ||
				                     std::tie(kept.st_mtim.tv_sec, kept.st_mtim.tv_nsec) > std::tie(there.st_mtim.tv_sec, there.st_mtim.tv_nsec);
				++(isNewer ? newer : older);
			}
			const std::string text = fmt::format(
			    "'{0}' is a staging folder of qvhost whose record of moves into place {1}, so it is left as it is: a run was stopped while it "
			    "moved its files into '{2}', whose files may now come from two runs, and that folder keeps the file of the other run of each "
			    "name ({3} older than the one of its name in '{2}', which the stopped run replaced, and {4} newer, which it had still to "
			    "move). To restore the old set, move back into '{2}' each file of that folder that is older than the one of its name "
			    "there; to complete the new set, each that is newer; then remove '{0}'",
			    a.path(), why, a.folderPath, files(older), newer);
			const std::string note = a.name + ".reported";
			const Descriptor last(::openat(a.staging, note.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
			std::string said(text.size() + 1, '\0');
			const ssize_t n = last < 0 ? -1 : ::read(last, said.data(), said.size());
			if (n == ssize_t(text.size()) && said.compare(0, text.size(), text) == 0)
				return;
			warnOnce(text);
			const Descriptor now(::openat(a.staging, note.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600));
			if (now >= 0)
				(void)!::write(now, text.data(), text.size());
		}

		/// Makes whole the set of the abandoned staging folder from its journal, in every folder of the set the journal
		/// names, the way the set's deciding journal says, under the folders' locks; false when it is left as it is.
		bool recover(const Abandoned& a, const FoundJournal& found)
		{
			auto leave = [&](const std::string& why)
			{
				leaveUnsettled(a, why);
				return false;
			};
			if (found.journal && found.journal->version != kJournalVersion)
				return leave("is of an older qvhost, which could not tell a file changed since");
			if (!actsOn(found))
				return leave("cannot be read");
			const Journal& journal = *found.journal;
			if (journal.parts[journal.self].stagingId != a.id)
				return leave("was written for another folder");
			std::vector<Member> members(journal.parts.size());
			for (size_t i = 0; i < members.size(); ++i)
				if (i != journal.self)
				{
					reach(journal.parts[i], members[i]);
					// Another run is making the set whole now.
					if (members[i].busy)
						return false;
				}
			// The set's first journal decides; it goes last, so where another is left, it is there, unless something
			// other than a run removed it.
			const FoundJournal* deciding = journal.self == 0 ? &found : actsOn(members[0].journal) ? &*members[0].journal : nullptr;
			if (!deciding || !sameSet(*deciding->journal, journal))
				return leave("belongs to a set written into several folders whose deciding record, in '" +
				             pathIn(journal.parts[0].folder, journal.parts[0].staging) + "', " +
				             (members[0].held && members[0].journal ? "cannot be read" : "is gone"));
			const Direction direction = deciding->direction;
			// Every move the stopped run made came before its deciding journal was turned round.
			const int64_t landedBy = direction == Direction::Undo ? deciding->changed : INT64_MAX;

			// The folders' parts of the set, each with its own journal; the deciding one first.
			std::vector<std::pair<const Abandoned*, const FoundJournal*>> parts;
			for (size_t i = 0; i < members.size(); ++i)
				if (i == journal.self)
					parts.emplace_back(&a, &found);
				else if (members[i].held && actsOn(members[i].journal) && sameSet(*members[i].journal->journal, journal))
					parts.emplace_back(&*members[i].held, &*members[i].journal);
			std::vector<int> folders;
			for (const auto& [at, its] : parts)
				folders.push_back(at->folder);
			// Under the locks the moves take, so that no live run's moves interleave.
			const FolderLocks locks(folders);
			SignalHold hold;
			std::vector<Settled> settled(parts.size());
			std::vector<Direction> named; // each journal's name now
			for (const auto& [at, its] : parts)
				named.push_back(its->direction);
			// The folder and target of a move that failed, with its error.
			std::optional<std::tuple<std::string, std::string, int>> failure;
			for (size_t k = 0; k < parts.size() && !failure; ++k)
			{
				settled[k] = settle(parts[k].first->folder, parts[k].first->staging, parts[k].second->journal->entries, direction, landedBy);
				if (direction == Direction::Finish && !settled[k].failed.empty())
					failure.emplace(parts[k].first->folderPath, settled[k].failed.front().first, settled[k].failed.front().second);
			}
			// A set that cannot be finished is undone, as a run undoes its set when a move fails: the deciding journal is
			// turned round first, so that a run cut short meanwhile undoes it too.
			if (failure)
			{
				for (size_t k = 0; k < parts.size(); ++k)
					if (turnJournal(parts[k].first->staging, parts[k].first->name, Direction::Undo) == 0)
						named[k] = Direction::Undo;
				for (size_t k = 0; k < parts.size(); ++k)
					settled[k] = settle(parts[k].first->folder, parts[k].first->staging, parts[k].second->journal->entries, Direction::Undo);
			}

			bool whole = true;
			size_t putBack = 0;
			for (size_t k = 0; k < parts.size(); ++k)
			{
				const std::string& at = parts[k].first->folderPath;
				warnLeftAlone(at, settled[k]);
				for (const auto& [target, code] : settled[k].failed)
				{
					whole = false;
					QV_LOG_WARN(kCategory, "'{}' cannot be put back as it was before a run was stopped ({}); '{}' keeps the record of its set, and "
					                       "the next run writing into '{}' tries again",
					            pathIn(at, target), systemError(code), parts[k].first->path(), at);
				}
				const size_t made = settled[k].made;
				putBack += made;
				// This run changes files it was not asked to write: say so.
				if (!failure && made && direction == Direction::Finish)
					QV_LOG_WARN(kCategory, "a run was stopped before all its files had moved into '{}'; {} more {} moved now, to make its set whole",
					            at, made, made == 1 ? "is" : "are");
				else if (!failure && made)
					QV_LOG_WARN(kCategory,
					            "a run was stopped before all the files it had replaced in '{}' were back; {} more {} put back now, "
					            "to make the old set whole",
					            at, made, made == 1 ? "is" : "are");
			}
			if (failure)
			{
				const auto& [at, target, code] = *failure;
				QV_LOG_WARN(kCategory,
				            "a run was stopped before all its files had moved into '{}', and its set cannot be finished: '{}' cannot be replaced ({}); "
				            "{} of the set {} put back{}",
				            at, pathIn(at, target), systemError(code), files(putBack), putBack == 1 ? "is" : "are", whole ? ", so the old set is whole" : "");
			}
			if (!whole || locks.flush() != 0)
				return false;
			// The deciding journal last.
			for (size_t k = parts.size(); k-- > 0;)
				if (::unlinkat(parts[k].first->staging, journalName(parts[k].first->name, named[k]).c_str(), 0) != 0)
					return false;
			for (const Member& m : members)
				if (m.held)
					removeStaging(m.held->folder, m.held->staging, m.held->name.c_str(), m.held->id.device, m.held->id.inode);
			return true;
		}

		/// How long a staging folder may stay without its mark while a live run makes it (microseconds, unless the
		/// run is stopped there); one older is what a run killed meanwhile left.
		constexpr time_t kUnmadeSeconds = 5;

		/// Removes a staging folder that a run was killed in while making it: private to this user, holding nothing
		/// or only the mark as it is made (unnamed, bare, locked by no run), and unchanged for kUnmadeSeconds.
		/// Nothing else lies in it, so nothing of anyone's goes with it.
		bool removeUnmade(int folder, const std::string& name)
		{
			struct stat dir;
			if (::fstatat(folder, name.c_str(), &dir, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(dir.st_mode) || dir.st_uid != ::geteuid() ||
			    (dir.st_mode & 0077) != 0)
				return false;
			struct timespec now;
			if (::clock_gettime(CLOCK_REALTIME, &now) != 0 || now.tv_sec - dir.st_ctim.tv_sec < kUnmadeSeconds)
				return false;
			const Descriptor staging(::openat(folder, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
			struct stat held;
			if (staging < 0 || ::fstat(staging, &held) != 0 || idOf(held) != idOf(dir))
				return false;
			const std::vector<std::string> names = namesIn(staging);
			if (names.size() > 1 || (names.size() == 1 && names[0] != kUnnamedMark))
				return false;
			if (!names.empty())
			{
				const Descriptor mark(::openat(staging, kUnnamedMark, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
				struct stat info;
				if (mark < 0 || ::fstat(mark, &info) != 0 || !isBareMark(info) || ::flock(mark, LOCK_EX | LOCK_NB) != 0 ||
				    ::unlinkat(staging, kUnnamedMark, 0) != 0)
					return false;
			}
			// Only while it is empty, and only the folder looked at.
			return isAt(folder, name.c_str(), held.st_dev, held.st_ino) && ::unlinkat(folder, name.c_str(), AT_REMOVEDIR) == 0;
		}

		/// Removes the staging folder `name` in the folder held open when it provably is an abandoned one of this
		/// user's runs, its set made whole first; true when it is gone.
		bool sweep(int folder, const std::string& folderPath, const std::string& name)
		{
			std::string why;
			const std::optional<Abandoned> found = takeAbandoned(folder, folderPath, name, &why);
			if (!found)
			{
				if (!why.empty())
					warnLeft(pathIn(folderPath, name), "it is named like a staging folder of qvhost but " + why);
				return why.empty() && removeUnmade(folder, name);
			}
			if (const std::optional<FoundJournal> journal = findJournal(found->staging, name))
				if (!recover(*found, *journal))
					return false;
			removeStaging(folder, found->staging, name.c_str(), found->id.device, found->id.inode);
			struct stat gone;
			return ::fstatat(folder, name.c_str(), &gone, AT_SYMLINK_NOFOLLOW) != 0;
		}

		int sweepAll(int folder, const std::string& folderPath)
		{
			int removed = 0;
			for (const std::string& name : namesIn(folder))
				if (isStagingName(name))
					removed += sweep(folder, folderPath, name) ? 1 : 0;
			return removed;
		}

		/// A path that leads to what the descriptor holds, for the calls that take no descriptor (the extended
		/// attributes of a file that need not be readable).
		std::string pathOf(int fd)
		{
			return "/proc/self/fd/" + std::to_string(fd);
		}

		/// The value of the extended attribute of the file at the path (one that need not be readable as a file);
		/// nothing, with errno set, when it has none or it cannot be read.
		std::optional<std::vector<char>> attribute(const std::string& path, const char* name)
		{
			std::vector<char> value(4096);
			ssize_t size = ::getxattr(path.c_str(), name, value.data(), value.size());
			if (size < 0 && errno == ERANGE && (size = ::getxattr(path.c_str(), name, nullptr, 0)) > 0)
			{
				value.resize(size_t(size));
				size = ::getxattr(path.c_str(), name, value.data(), value.size());
			}
			if (size < 0)
				return std::nullopt;
			value.resize(size_t(size));
			return value;
		}

		/// Gives the staged file the user's extended attributes of the file at the path (as `cp --preserve=xattr`
		/// does); those this user may not read are not the user's to keep. Nothing, or why not.
		std::optional<std::string> takeOverAttributes(int staged, const std::string& old)
		{
			std::vector<char> names(4096);
			ssize_t size = ::listxattr(old.c_str(), names.data(), names.size());
			if (size < 0 && errno == ERANGE && (size = ::listxattr(old.c_str(), nullptr, 0)) > 0)
			{
				names.resize(size_t(size));
				size = ::listxattr(old.c_str(), names.data(), names.size());
			}
			for (ssize_t at = 0; at < size; at += ssize_t(std::strlen(names.data() + at)) + 1)
			{
				const char* name = names.data() + at;
				if (std::strncmp(name, "user.", 5) != 0)
					continue;
				const std::optional<std::vector<char>> value = attribute(old, name);
				if (value && ::fsetxattr(staged, name, value->data(), value->size(), 0) != 0)
					return "cannot give it the extended attribute '" + std::string(name) + "' of the file it replaces: " + systemError(errno);
			}
			return std::nullopt;
		}

		/// Gives the staged file or folder what the one it replaces has: its user's extended attributes, owner and
		/// group (where the process may set them), permission bits and access ACL. Nothing, or why not.
		std::optional<std::string> takeOver(int staging, const std::string& name, const struct stat& now, int folder, const std::string& target,
		                                    const std::string& targetPath, const struct stat& was)
		{
			const Descriptor staged(::openat(staging, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
			// The file replaced is read through a descriptor that names it without opening it for reading.
			const Descriptor old(::openat(folder, target.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
			struct stat oldNow, stagedNow;
			if (staged < 0 || ::fstat(staged, &stagedNow) != 0 || idOf(stagedNow) != idOf(now))
				return "its staged copy cannot be opened: " + systemError(errno);
			if (old < 0 || ::fstat(old, &oldNow) != 0 || idOf(oldNow) != idOf(was))
				return std::string("the file it replaces changed while it was checked");
			// Through the descriptor, where the system shows one.
			static const bool throughDescriptor = ::access("/proc/self/fd", X_OK) == 0;
			const std::string oldPath = throughDescriptor ? pathOf(old) : targetPath;
			// The user's attributes while the staged file is still writable by its owner, which setting them asks.
			if (const std::optional<std::string> why = takeOverAttributes(staged, oldPath))
				return why;
			// The owner then: a change of owner may clear set-id bits that the mode then sets again.
			if (was.st_uid != now.st_uid || was.st_gid != now.st_gid)
				if (::fchown(staged, was.st_uid, was.st_gid) != 0)
					(void)::fchown(staged, static_cast<uid_t>(-1), was.st_gid); // the group at least, where ours
			if ((was.st_mode & 07777) != (now.st_mode & 07777) || was.st_uid != now.st_uid || was.st_gid != now.st_gid)
				if (::fchmod(staged, was.st_mode & 07777) != 0)
					return "cannot give it the mode of the file it replaces: " + systemError(errno);
			// The ACL last: setting it sets the group bits of the mode to its mask, as the old file has them.
			static const char* const acl = "system.posix_acl_access";
			if (const std::optional<std::vector<char>> value = attribute(oldPath, acl))
			{
				if (::fsetxattr(staged, acl, value->data(), value->size(), 0) != 0 && errno != ENOTSUP)
					return "cannot give it the access list of the file it replaces: " + systemError(errno);
			}
			else // none: nor has its successor one it took from the staging folder
				(void)::fremovexattr(staged, acl);
			return std::nullopt;
		}

		/// Whether the file system swaps two names in one step (RENAME_EXCHANGE), tried on two empty files of the
		/// staging folder's own.
		bool swapsNames(int staging, const std::string& mark)
		{
			const std::string a = mark + ".probe-a", b = mark + ".probe-b";
			bool made = true;
			for (const std::string& name : {a, b})
			{
				const int fd = ::openat(staging, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
				made = made && fd >= 0;
				if (fd >= 0)
					::close(fd);
			}
			const bool swaps = made && ::renameat2(staging, a.c_str(), staging, b.c_str(), RENAME_EXCHANGE) == 0;
			(void)::unlinkat(staging, a.c_str(), 0);
			(void)::unlinkat(staging, b.c_str(), 0);
			return swaps;
		}

		/// In a folder with the sticky bit that is not the process' own, only a file's owner may replace it.
		std::optional<std::string> ownedElsewhere(const struct stat& file, const struct stat& folder)
		{
			const uid_t self = ::geteuid();
			if (self == 0 || file.st_uid == self || !(folder.st_mode & S_ISVTX) || folder.st_uid == self)
				return std::nullopt;
			return std::string("it belongs to another user, and its folder lets only a file's owner replace it (the folder's sticky bit)");
		}

		/// Follows the chain of links at the path as the kernel does (no more than 40 in a row, a relative one taken from
		/// the link's own folder); `visit` sees each link before it is followed and may stop there. Where it ends.
		fs::path followLinks(const std::string& path, const std::function<bool(const fs::path& link, const struct stat& info)>& visit)
		{
			fs::path at(path);
			for (int hop = 0; hop < 40; ++hop)
			{
				struct stat info;
				if (::lstat(at.c_str(), &info) != 0 || !S_ISLNK(info.st_mode) || !visit(at, info))
					break;
				std::error_code ec;
				const fs::path next = fs::read_symlink(at, ec);
				if (ec)
					break;
				// Not normalised: ".." after a folder that is itself a link leads where the kernel takes it.
				at = next.is_absolute() ? next : at.parent_path() / next;
			}
			return at;
		}

		/// "'nobody' (65534)", or the number alone for a user the system does not name.
		std::string userName(uid_t uid)
		{
			std::vector<char> buffer(16384);
			struct passwd entry, *found = nullptr;
			if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found)
				return "'" + std::string(found->pw_name) + "' (" + std::to_string(uid) + ")";
			return std::to_string(uid);
		}

		/// What a file of the mode is when it is none that data is written to: "a named pipe (FIFO)"; null otherwise.
		const char* specialKind(mode_t mode)
		{
			return S_ISFIFO(mode)   ? "a named pipe (FIFO)"
			       : S_ISCHR(mode)  ? "a character device"
			       : S_ISBLK(mode)  ? "a block device"
			       : S_ISSOCK(mode) ? "a socket"
			                        : nullptr;
		}

		/// refusal() for the name in the folder held open, as it is now (a link there is what the move replaces).
		std::optional<std::string> refusalAt(int folder, const std::string& name, bool asFolder)
		{
			struct stat target, self;
			if (::fstatat(folder, name.c_str(), &target, AT_SYMLINK_NOFOLLOW) != 0 || ::fstat(folder, &self) != 0)
				return std::nullopt;
			if (const char* kind = specialKind(target.st_mode))
				return "it is " + std::string(kind);
			if (!asFolder && S_ISDIR(target.st_mode))
				return std::string("it is a folder");
			if (asFolder)
			{
				const Descriptor inside(S_ISDIR(target.st_mode) ? ::openat(folder, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC) : -1);
				if (inside < 0 || !isEmptyFolder(inside))
					return std::string("it exists and is not an empty folder");
			}
			return ownedElsewhere(target, self);
		}
	} // namespace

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
	};

	Area::Area(std::unique_ptr<State> state)
	    : m_state(std::move(state))
	{
	}

	Area::~Area()
	{
		// Removed while still registered: a signal meanwhile finishes the removal instead of skipping it.
		State& s = *m_state;
		removeStaging(s.folder, s.staging, s.name.c_str(), s.id.device, s.id.inode);
		unregisterFolder(s.slot);
	}

	const std::string& Area::path() const
	{
		return m_state->path;
	}

	std::string Area::madePath() const
	{
		return pathIn(m_state->folderPath, m_state->name);
	}

	bool Area::owns(const std::string& name) const
	{
		return ownsName(m_state->name, name);
	}

	std::unique_ptr<Area> Area::create(const std::string& folder)
	{
		std::call_once(g_handlersInstalled, installHandlers);
		auto s = std::make_unique<State>();
		s->folderPath = folder;
		s->absoluteFolder = Filesystem::Path(folder).makeAbsolute().str();
		s->folder = Descriptor(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
		struct stat info;
		if (s->folder < 0 || ::fstat(s->folder, &info) != 0)
			return nullptr;
		s->folderId = idOf(info);
		sweepAll(s->folder, folder);

		// Signals wait while the folder is made, marked and registered, so that none falls in between.
		SignalHold hold;
		for (int attempt = 0;; ++attempt)
		{
			s->name = randomStagingName();
			if (::mkdirat(s->folder, s->name.c_str(), 0700) == 0)
				break;
			if (errno != EEXIST || attempt == 100)
				return nullptr;
		}
		// The folder opened is the one made: this user's and empty. A name swapped in between is left to whoever
		// swapped it; the folder made, renamed away, stays empty.
		s->staging = Descriptor(::openat(s->folder, s->name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
		if (s->staging < 0 || ::fstat(s->staging, &info) != 0 || info.st_uid != ::geteuid() || !isEmptyFolder(s->staging))
		{
			errno = EEXIST;
			return nullptr;
		}
		s->id = idOf(info);
		(void)::fchmod(s->staging, 0700); // whatever the umask took: a sweep knows a staging folder by it

		// The mark is locked under another name and then given its own, so that a sweeping run never finds it
		// unlocked; it holds no bytes, so a full disk still takes it. A file system without locks leaves it
		// unlocked, and then no run ever takes it for abandoned.
		s->mark = Descriptor(::openat(s->staging, kUnnamedMark, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
		int error = errno;
		bool made = s->mark >= 0;
		if (made)
		{
			lockExclusive(s->mark, LOCK_EX);
			(void)::fchmod(s->mark, 0600); // whatever the umask took: a sweep knows a mark by it
			made = ::renameat(s->staging, kUnnamedMark, s->staging, s->name.c_str()) == 0;
			error = made ? 0 : errno;
		}
		if (made && (s->slot = registerFolder(s->folder, s->staging, s->name, s->id)) < 0)
		{
			made = false;
			error = EMFILE;
		}
		if (!made)
		{
			(void)::unlinkat(s->staging, kUnnamedMark, 0);
			removeStaging(s->folder, s->staging, s->name.c_str(), s->id.device, s->id.inode);
			errno = error;
			return nullptr;
		}
		// Writers reach the folder through this process' descriptor of it where the system shows one.
		struct stat through;
		const std::string own = pathOf(s->staging);
		s->path = ::stat(own.c_str(), &through) == 0 && idOf(through) == s->id ? own : pathIn(s->folderPath, s->name);
		return std::unique_ptr<Area>(new Area(std::move(s)));
	}

	int removeAbandoned(const std::string& folder)
	{
		const Descriptor fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
		return fd < 0 ? 0 : sweepAll(fd, folder);
	}

	std::string folderTarget(const std::string& path)
	{
		std::error_code ec;
		if (fs::is_symlink(fs::symlink_status(path, ec)) && fs::is_directory(path, ec))
		{
			const fs::path resolved = fs::canonical(path, ec);
			if (!ec)
				return resolved.string();
		}
		return path;
	}

	std::string fileTarget(const std::string& path)
	{
		return followLinks(path, [](const fs::path&, const struct stat&) { return true; }).string();
	}

	std::optional<std::string> linkRefusal(const std::string& path)
	{
		std::optional<std::string> why;
		// Whether the link may not be followed: one in a folder anyone may write but where only an entry's owner may
		// change it (/tmp) that belongs neither to the user of the run nor to the folder's owner.
		auto refused = [&](const fs::path& link, const struct stat& info)
		{
			const fs::path folder = link.has_parent_path() ? link.parent_path() : fs::path(".");
			struct stat held;
			if (::stat(folder.c_str(), &held) != 0 || !(held.st_mode & S_ISVTX) || !(held.st_mode & S_IWOTH) ||
			    info.st_uid == ::geteuid() || info.st_uid == held.st_uid)
				return false;
			why = (link == fs::path(path) ? std::string("it is a link") : "it leads through the link '" + link.string() + "'") +
			      " that belongs to user " + userName(info.st_uid) + ", in '" + folder.string() +
			      "', a folder anyone may write with the sticky bit; such a link is followed only when it belongs to the user of "
			      "the run or to the folder's owner, as the system follows links there (fs.protected_symlinks)";
			return true;
		};
		// The folders on the way to a name, each of which may be a link too.
		auto refusedOnTheWay = [&](const fs::path& at)
		{
			fs::path prefix;
			for (auto it = at.begin(); it != at.end() && std::next(it) != at.end(); ++it)
			{
				prefix /= *it;
				struct stat info;
				if (*it != "." && *it != ".." && ::lstat(prefix.c_str(), &info) == 0 && S_ISLNK(info.st_mode) && refused(prefix, info))
					return true;
			}
			return false;
		};
		const fs::path end = followLinks(path, [&](const fs::path& link, const struct stat& info)
		                                 { return !refusedOnTheWay(link) && !refused(link, info); });
		if (!why)
			refusedOnTheWay(end);
		return why;
	}

	std::optional<std::string> refusal(const std::string& target, bool folder)
	{
		// What a link there names, for a file: a pipe or a device is never replaced by what is written for it.
		struct stat info;
		if ((folder || ::stat(target.c_str(), &info) != 0) && ::lstat(target.c_str(), &info) != 0)
			return std::nullopt;
		if (const char* kind = specialKind(info.st_mode))
			return "it is " + std::string(kind);
		std::error_code ec;
		if (!folder && S_ISDIR(info.st_mode))
			return std::string("it is a folder");
		if (folder && (!S_ISDIR(info.st_mode) || !fs::is_empty(target, ec)))
			return std::string("it exists and is not an empty folder");
		const fs::path parent = fs::path(target).parent_path();
		struct stat file, in;
		if (::lstat(target.c_str(), &file) != 0 || ::stat(parent.empty() ? "." : parent.c_str(), &in) != 0)
			return std::nullopt;
		return ownedElsewhere(file, in);
	}

	bool moveIntoPlace(const std::vector<Move>& moves, std::string* error)
	{
		auto fail = [&](const Move& m, const std::string& reason)
		{
			if (error)
				*error = "cannot write '" + m.shown + "': " + reason;
			return false;
		};
		if (moves.empty())
			return true;
		std::call_once(g_handlersInstalled, installHandlers);

		/// The moves of one staging folder, with their journal.
		struct Part
		{
			const Area::State* area;
			std::vector<size_t> of; ///< which moves
			Journal journal;
			bool written = false; ///< whether its journal is on disk
			Direction direction = Direction::Finish; ///< its journal's, once written
		};
		std::vector<Part> parts;
		std::vector<size_t> partOf(moves.size());
		std::vector<int> folders;
		for (size_t i = 0; i < moves.size(); ++i)
		{
			const Area::State* area = &moves[i].area->state();
			auto part = std::find_if(parts.begin(), parts.end(), [&](const Part& p) { return p.area == area; });
			if (part == parts.end())
			{
				parts.push_back({area, {}, {}, false});
				folders.push_back(area->folder);
				part = parts.end() - 1;
			}
			part->of.push_back(i);
			partOf[i] = size_t(part - parts.begin());
		}
		const FolderLocks locks(folders);

		// Every target is checked, and takes over what the old one has, before anything moves.
		std::vector<std::pair<dev_t, int>> stagedFolders; // one per file system, to flush
		std::vector<JournalEntry> entries(moves.size());
		for (size_t i = 0; i < moves.size(); ++i)
		{
			const Move& m = moves[i];
			const Area::State& a = *parts[partOf[i]].area;
			JournalEntry& e = entries[i];
			e.staged = e.target = m.name;
			e.group = m.group;
			struct stat staged, old;
			if (a.name.empty() || m.name.empty() || m.name.find('/') != std::string::npos || m.name == "." || m.name == "..")
				return fail(m, "it is not staged beside it");
			if (ownsName(a.name, e.staged))
				return fail(m, "its name is one its staging folder keeps for its own files");
			if (::fstatat(a.staging, m.name.c_str(), &staged, AT_SYMLINK_NOFOLLOW) != 0)
				return fail(m, "its staged copy is gone: " + systemError(errno));
			if (std::optional<std::string> why = refusalAt(a.folder, m.name, S_ISDIR(staged.st_mode)))
				return fail(m, *why);
			if (std::none_of(stagedFolders.begin(), stagedFolders.end(), [&](const auto& f) { return f.first == staged.st_dev; }))
				stagedFolders.emplace_back(staged.st_dev, int(a.staging));
			e.fresh.id = idOf(staged);
			if (::fstatat(a.folder, m.name.c_str(), &old, AT_SYMLINK_NOFOLLOW) != 0)
				continue;
			e.old.id = idOf(old);
			e.oldMode = old.st_mode & 07777;
			e.oldUid = old.st_uid;
			e.oldGid = old.st_gid;
			if ((old.st_mode & S_IFMT) == (staged.st_mode & S_IFMT))
				if (const std::optional<std::string> why = takeOver(a.staging, m.name, staged, a.folder, m.name, pathIn(a.folderPath, m.name), old))
					return fail(m, *why);
		}

		// What each move replaces is kept until every move is made: a rename that fails after others (a folder out
		// of entries on a full disk, an I/O error) puts the old files back, and a run cut short is finished from it.
		// Swapped with its successor where the file system can, which needs no second link (refused for another
		// user's file where links are protected); otherwise a second link, made before anything moves.
		for (Part& p : parts)
		{
			const Area::State& a = *p.area;
			const bool replaces = std::any_of(p.of.begin(), p.of.end(), [&](size_t i) { return entries[i].old.exists(); });
			const bool swaps = replaces && swapsNames(a.staging, a.name);
			bool keptFolder = false;
			for (const size_t i : p.of)
			{
				JournalEntry& e = entries[i];
				struct stat was;
				if (!e.old.exists())
					e.road = Road::New;
				else if (swaps)
					e.road = Road::Exchange;
				else if (::fstatat(a.folder, e.target.c_str(), &was, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(was.st_mode))
					e.road = Road::Rename;
				else
				{
					e.road = Road::Link;
					e.kept = keptFolderName(a.name) + "/" + std::to_string(i);
					if (!keptFolder && ::mkdirat(a.staging, keptFolderName(a.name).c_str(), 0700) != 0 && errno != EEXIST)
						return fail(moves[i], "cannot keep the file it replaces until all are in place: " + systemError(errno));
					keptFolder = true;
					if (::linkat(a.folder, e.target.c_str(), a.staging, e.kept.c_str(), 0) != 0)
						return fail(moves[i], "cannot keep the file it replaces until all are in place: " + systemError(errno));
				}
				// Each file as it now is, all it is given done: what the recovery of a run cut short knows it by.
				const FileId staged = e.fresh.id, old = e.old.id;
				e.fresh = stampAt(a.staging, e.staged);
				e.old = stampAt(a.folder, e.target);
				if (e.fresh.id != staged)
					return fail(moves[i], "its staged copy changed while it was checked");
				if (e.old.id != old)
					return fail(moves[i], "it changed while it was checked");
				p.journal.entries.push_back(e);
			}
		}

		// One flush of everything staged on each file system, so that no name lands before its content.
		for (const auto& [device, folder] : stagedFolders)
			if (::syncfs(folder) != 0)
				return fail(moves.front(), "cannot flush it to disk: " + systemError(errno));

		// The last look before the journals: each staging folder is still the one this run made, under its name, and
		// each target folder still where it was named. Another user who can write a folder may rename or replace a
		// name in it; the moves go by the descriptors whatever that user does, but a set whose folders moved is not
		// the set the user asked for.
		for (const Part& p : parts)
		{
			const Area::State& a = *p.area;
			const Move& m = moves[p.of.front()];
			struct stat now;
			if (!isAt(a.folder, a.name.c_str(), a.id.device, a.id.inode))
				return fail(m, "its staging folder '" + pathIn(a.folderPath, a.name) +
				                   "' is no longer the one this run made (it was renamed, or something else was put in its place); nothing was replaced");
			if (::stat(a.folderPath.c_str(), &now) != 0 || idOf(now) != a.folderId)
				return fail(m, "the folder '" + a.folderPath + "' is no longer the one it was when the run began (it was renamed, or something else was put in its place); nothing was replaced");
		}

		// From the first journal until the last is gone, signals wait: no handler removes a folder whose set is not
		// whole, and a run stopped meanwhile ends with its set in place.
		SignalHold hold;
		// The deciding journal (the first folder's) goes last.
		auto dropJournals = [&]
		{
			for (size_t k = parts.size(); k-- > 0;)
				if (parts[k].written)
					parts[k].written = ::unlinkat(parts[k].area->staging, journalName(parts[k].area->name, parts[k].direction).c_str(), 0) != 0;
		};
		auto turnAll = [&](Direction to)
		{
			for (Part& p : parts)
				if (p.written && p.direction != to && turnJournal(p.area->staging, p.area->name, to) == 0)
					p.direction = to;
		};
		// Every folder's journal is on disk before the first move of any: the first one written to undo (nothing has
		// moved), turned to finish once all are there.
		std::vector<JournalPart> set;
		for (const Part& p : parts)
			set.push_back({p.area->absoluteFolder, p.area->name, p.area->folderId, p.area->id});
		for (size_t k = 0; k < parts.size(); ++k)
		{
			Part& p = parts[k];
			p.journal.parts = set;
			p.journal.self = k;
			p.direction = k == 0 && parts.size() > 1 ? Direction::Undo : Direction::Finish;
			if (const int code = writeJournal(p.area->staging, p.area->name, p.journal, p.direction))
			{
				dropJournals();
				return fail(moves[p.of.front()], "cannot record the moves into place: " + systemError(code));
			}
			p.written = true;
		}
		if (parts.size() > 1)
		{
			const int code = turnJournal(parts[0].area->staging, parts[0].area->name, Direction::Finish);
			// Turned, even where the flush after the rename failed.
			if (::faccessat(parts[0].area->staging, journalName(parts[0].area->name, Direction::Finish).c_str(), F_OK, AT_SYMLINK_NOFOLLOW) == 0)
				parts[0].direction = Direction::Finish;
			if (code != 0)
			{
				dropJournals();
				return fail(moves[parts[0].of.front()], "cannot record the moves into place: " + systemError(code));
			}
		}

		for (size_t i = 0; i < moves.size(); ++i)
		{
			const Area::State& a = *parts[partOf[i]].area;
			if (const int code = makeMove(a.folder, a.staging, entries[i]))
			{
				// Undone: the journals are turned round first, the deciding one first, so that a run cut short
				// meanwhile is undone too.
				turnAll(Direction::Undo);
				std::string notBack;
				for (Part& p : parts)
				{
					const Settled settled = settle(p.area->folder, p.area->staging, p.journal.entries, Direction::Undo);
					warnLeftAlone(p.area->folderPath, settled);
					if (!settled.failed.empty() && notBack.empty())
						notBack = "; '" + pathIn(p.area->folderPath, settled.failed.front().first) + "', which it had replaced, cannot be put back (" +
						          systemError(settled.failed.front().second) + "): the next run writing into '" + p.area->folderPath + "' puts it back";
				}
				if (notBack.empty() && locks.flush() == 0)
					dropJournals();
				return fail(moves[i], systemError(code) + (notBack.empty() ? "; nothing was replaced" : notBack));
			}
		}
		// The renames live in the folders' entries; until they are on disk, the journals stay.
		if (const int code = locks.flush())
			return fail(moves.front(), "cannot flush its folder to disk: " + systemError(code));
		dropJournals();
		return true;
	}
} // namespace Quorvane::Staging
