/*
 * Tells whether files changed during a read, and lets a read of mapped memory fail without ending
 * the process. A FileState taken at the start is compared with a later one, by path in FilesRead
 * and by descriptor in MappedFile. Mapped bytes are meant to be read through guarded(), which
 * leaves the mapping's range in a thread-local; the SIGBUS handler looks there and jumps back into
 * guarded(), which then returns false.
 */
#include "host/imaging/io/FilesRead.h"

#include "host/core/RegularFile.h"
#include "host/files/Filesystem.h"

#include <fmt/core.h>

#include <algorithm>
#include <cerrno>
#include <csetjmp>
#include <csignal>
#include <mutex>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Quorvane::ImageIo
{
	namespace
	{
		FileState stateOf(const struct stat& info)
		{
			using Filesystem::nanoseconds;
			// A negative size counts as 0, as the cast alone would make it huge. The change time
			// also shows a write whose modification time was set back.
			return {Staging::idOf(info), uint64_t(std::max<off_t>(info.st_size, 0)), nanoseconds(info.st_mtim),
			        nanoseconds(info.st_ctim)};
		}

		/// The mapping a thread reads under MappedFile::read, and where that read resumes when a page of it faults.
		struct GuardedRead
		{
			const uint8_t* begin;
			const uint8_t* end;
			sigjmp_buf resume;
		};
		// Initial-exec, so that the handler reads it without the allocation a first access of dynamic TLS may make.
		__attribute__((tls_model("initial-exec"))) thread_local GuardedRead* t_guarded = nullptr;
		/// What handled SIGBUS before ours was taken.
		struct sigaction g_before;

		// A fault in a mapping is raised on the thread that touched it, so t_guarded here is that
		// thread's own read.
		void onBusError(int signal, siginfo_t* info, void* context)
		{
			const GuardedRead* read = t_guarded;
			const auto* at = static_cast<const uint8_t*>(info->si_addr);
			if (read && at >= read->begin && at < read->end)
				siglongjmp(const_cast<GuardedRead*>(read)->resume, 1);
			// No page of a guarded read: the handler before takes it, or, the fault coming again as this returns, it ends
			// the process as it did.
			if (g_before.sa_flags & SA_SIGINFO)
				g_before.sa_sigaction(signal, info, context);
			else if (g_before.sa_handler != SIG_DFL && g_before.sa_handler != SIG_IGN)
				g_before.sa_handler(signal);
			else
				::sigaction(SIGBUS, &g_before, nullptr);
		}

		void takeBusErrors()
		{
			// Taken a second time, g_before would hold onBusError itself, which would then call
			// itself without end.
			static std::once_flag taken;
			std::call_once(taken,
			               []
			               {
				               // The handler before is known before ours can run.
				               ::sigaction(SIGBUS, nullptr, &g_before);
				               struct sigaction ours = {};
				               ours.sa_sigaction = onBusError;
				               ours.sa_flags = SA_SIGINFO | SA_ONSTACK;
				               sigemptyset(&ours.sa_mask);
				               ::sigaction(SIGBUS, &ours, nullptr);
			               });
		}
	} // namespace

	FileState FileState::of(const std::string& path)
	{
		struct stat info;
		return ::stat(path.c_str(), &info) == 0 ? stateOf(info) : FileState();
	}

	FileState FileState::of(int fd)
	{
		struct stat info;
		return ::fstat(fd, &info) == 0 ? stateOf(info) : FileState();
	}

	std::string changedWhileRead(const std::string& which, const FileState& before, const FileState& now)
	{
		// The order matters: a replaced file often differs in size too, so its identity is
		// compared first.
		std::string how;
		if (!now.exists())
			how = "it was removed";
		else if (now.id != before.id)
			how = "another file took its name";
		else if (now.size != before.size)
			how = fmt::format("it held {} bytes as the reading began, and holds {} now", before.size, now.size);
		else
			how = "it was written to meanwhile";
		return fmt::format("{} changed while it was read: {}", which, how);
	}

	void FilesRead::add(const std::string& path, const std::string& which)
	{
		// A path added again keeps its first state, so that a change between the two calls still
		// shows.
		if (std::none_of(m_files.begin(), m_files.end(), [&](const Entry& e) { return e.path == path; }))
			m_files.push_back({path, which, FileState::of(path)});
	}

	std::optional<std::string> FilesRead::changed() const
	{
		for (const Entry& e : m_files)
			if (const FileState now = FileState::of(e.path); now != e.state)
				return changedWhileRead(e.which, e.state, now);
		return std::nullopt;
	}

	void FilesRead::check() const
	{
		if (const std::optional<std::string> why = changed())
			throw FileChanged(*why);
	}

	// Gives fewer bytes than asked only where the file ends; short and interrupted reads go round
	// again. The descriptor's own position is neither used nor moved.
	size_t readAt(int fd, uint64_t offset, void* out, size_t size)
	{
		auto* to = static_cast<uint8_t*>(out);
		size_t done = 0;
		while (done < size)
		{
			const ssize_t n = ::pread(fd, to + done, std::min<size_t>(size - done, size_t(1) << 30), off_t(offset + done));
			if (n < 0 && errno == EINTR)
				continue;
			if (n < 0)
				throw std::runtime_error("the file cannot be read: " + Filesystem::systemError(errno));
			if (n == 0)
				break;
			done += size_t(n);
		}
		return done;
	}

	MappedFile::MappedFile(const std::string& path, uint64_t offset, uint64_t length)
	{
		m_fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
		struct stat info;
		if (m_fd < 0 || ::fstat(m_fd, &info) != 0 || !S_ISREG(info.st_mode) || uint64_t(info.st_size) <= offset)
			return;
		m_opened = stateOf(info);
		// mmap takes only offsets that are multiples of the page size. With pages of 4096, offset
		// 5000 and length 100 map 1004 bytes from 4096, and m_data points 904 bytes in.
		const uint64_t page = uint64_t(::sysconf(_SC_PAGESIZE)), start = offset / page * page;
		const uint64_t size = std::min<uint64_t>(length, m_opened.size - offset);
		if (size > SIZE_MAX - page)
			return;
		m_size = size_t(size);
		m_length = size_t(offset - start) + m_size;
		void* at = ::mmap(nullptr, m_length, PROT_READ, MAP_PRIVATE | MAP_POPULATE, m_fd, off_t(start));
		if (at == MAP_FAILED)
		{
			m_size = m_length = 0;
			return;
		}
		m_base = static_cast<uint8_t*>(at);
		m_data = m_base + (offset - start);
	}

	MappedFile::~MappedFile()
	{
		// Unmapping needs the page-aligned base and the full length, not m_data and m_size.
		if (m_base)
			::munmap(m_base, m_length);
		if (m_fd >= 0)
			::close(m_fd);
	}

	std::optional<std::string> changedSince(int fd, const FileState& opened)
	{
		const FileState now = FileState::of(fd);
		return now == opened ? std::nullopt : std::optional(changedWhileRead("the file", opened, now));
	}

	std::optional<std::string> MappedFile::changed() const
	{
		return changedSince(m_fd, m_opened);
	}

	// The jump out of a fault runs no destructors, so `run` must hold nothing that needs one while
	// it reads the mapping.
	bool MappedFile::guarded(void (*run)(void*), void* f) const
	{
		takeBusErrors();
		GuardedRead read{m_base, m_base + m_length, {}};
		GuardedRead* const outer = t_guarded;
		// The 1 saves the signal mask: SIGBUS is blocked inside its handler, and would stay so
		// after the jump.
		if (sigsetjmp(read.resume, 1) != 0)
		{
			t_guarded = outer;
			return false;
		}
		// Set only once `resume` is filled, and put back to `outer` afterwards so that guarded
		// reads can nest.
		t_guarded = &read;
		run(f);
		t_guarded = outer;
		return true;
	}
} // namespace Quorvane::ImageIo
