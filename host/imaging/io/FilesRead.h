#pragma once

// What a reader knows of the files it takes its bytes from, and how it takes them, so that a file rewritten, cut
// short or replaced while it is read (a dataset copied over on a shared disk while a run reads it) is refused, never
// read as zeros, as a mix of two files, or past its end into a signal. Every reader records its files before it reads
// them and looks at them again once it has read them all, and before it names any other reason for a failure: what
// another process did to a file is the better reason.

#include "host/files/Descriptor.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

namespace Quorvane::ImageIo
{
	/// What tells a file from itself changed: its identity, its size, and the times of its last write and its last
	/// change to the nanosecond. A write or a truncation sets both times to the kernel's clock (which no user sets
	/// back), and a file moved into its name has another identity; a file written over at its own size within the
	/// clock's tick of its last write (a second, where the file system keeps no finer times) cannot be told.
	struct FileState
	{
		Staging::FileId id;
		uint64_t size = 0;
		int64_t modified = 0;
		int64_t changed = 0;

		bool exists() const { return id.exists(); }
		bool operator==(const FileState& o) const
		{
			return id == o.id && size == o.size && modified == o.modified && changed == o.changed;
		}
		bool operator!=(const FileState& o) const { return !(*this == o); }

		/// The file at the path, links followed as readers open it; an empty state where nothing can be looked at.
		static FileState of(const std::string& path);
		/// The file the descriptor holds.
		static FileState of(int fd);
	};

	/// How `which` ("the file", "the data file 'x.raw'") changed from `before` to `now`, as readers refuse it: "the
	/// file changed while it was read: it held 419430752 bytes as the reading began, and holds 1000 now" (or "it was
	/// written to meanwhile", "another file took its name", "it was removed").
	std::string changedWhileRead(const std::string& which, const FileState& before, const FileState& now);

	/// How the open file changed since it was `opened`, in changedWhileRead's words ("the file"); nothing while it is
	/// as it was.
	std::optional<std::string> changedSince(int fd, const FileState& opened);

	/// A read whose file changed under it: what it read is no file's.
	class FileChanged : public std::runtime_error
	{
	public:
		using std::runtime_error::runtime_error;
	};

	/// The files of one read, each as it was when first added.
	class FilesRead
	{
	public:
		/// Records the file as it is now, before its bytes are read, unless it is recorded already; `which` names it in
		/// messages.
		void add(const std::string& path, const std::string& which = "the file");
		/// Why what was read cannot stand: the first file that is no longer as it was, in changedWhileRead's words;
		/// nothing while every one is.
		std::optional<std::string> changed() const;
		/// Throws FileChanged with changed()'s words where a file changed.
		void check() const;

	private:
		struct Entry
		{
			std::string path, which;
			FileState state;
		};
		std::vector<Entry> m_files;
	};

	/// Reads up to `size` bytes from `offset` of the open file by pread, through interrupted and partial reads: never
	/// past the end the file has as it is read. Returns how many it read (fewer only where the file ends); throws
	/// std::runtime_error with the system's reason.
	size_t readAt(int fd, uint64_t offset, void* out, size_t size);

	/// The bytes of a file from `offset` on, at most `length` of them, mapped read-only with their pages taken in at
	/// once: compressed data are read where they lie, without a copy. A file cut short meanwhile loses its pages past
	/// its new end, and the kernel stops the thread that touches one with SIGBUS: read() runs what reads the mapping so
	/// that such a fault ends that read instead of the process, on the thread that made it alone (a process-wide
	/// handler, taken once, jumps back only where the faulting address lies in a mapping that this thread reads under
	/// read(); any other SIGBUS goes on to the handler there was before, or ends the process as it did).
	class MappedFile
	{
	public:
		/// Nothing is mapped where the file cannot be opened, is no regular file or holds nothing from `offset` on.
		MappedFile(const std::string& path, uint64_t offset, uint64_t length);
		~MappedFile();
		MappedFile(const MappedFile&) = delete;
		MappedFile& operator=(const MappedFile&) = delete;

		bool mapped() const { return m_base != nullptr; }
		const uint8_t* data() const { return m_data; }
		size_t size() const { return m_size; }
		/// Runs `f`, which reads the mapping through C code alone (libdeflate, zlib, memcpy: nothing with a destructor
		/// that the jump out of a fault would pass over); false, what it did abandoned, where it touched a page the file
		/// lost.
		template <typename F> bool read(F&& f) const
		{
			return guarded(&call<std::remove_reference_t<F>>, const_cast<void*>(static_cast<const void*>(&f)));
		}
		/// How the file changed since it was mapped (a cut inside its last page reads as zeros, not as a fault), in
		/// changedWhileRead's words; nothing while it is as it was.
		std::optional<std::string> changed() const;

	private:
		template <typename F> static void call(void* f) { (*static_cast<F*>(f))(); }
		bool guarded(void (*run)(void*), void* f) const;

		int m_fd = -1;
		FileState m_opened;
		uint8_t* m_base = nullptr;
		const uint8_t* m_data = nullptr;
		size_t m_length = 0, m_size = 0;
	};
} // namespace Quorvane::ImageIo
