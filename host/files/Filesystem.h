#pragma once

#include "host/core/ByteBuffer.h"
#include "host/core/RegularFile.h"

#include <cstdint>
#include <iosfwd>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <ctime>
#include <sys/types.h>

struct stat;

namespace Quorvane
{
	namespace Filesystem
	{
		/// A time the kernel stamped on a file (stat's st_mtim, st_ctim), in ns since the epoch.
		inline int64_t nanoseconds(const struct timespec& t)
		{
			return int64_t(t.tv_sec) * 1000000000 + int64_t(t.tv_nsec);
		}

		/// A file-system path held as a UTF-8 string with '/' separators. Trailing separators are dropped
		/// (except for the root), nothing else is rewritten until asked (makeAbsolute normalises).
		class Path
		{
		public:
			Path() = default;
			Path(std::string path);
			Path(const char* path);
			Path(std::string_view path);

			const std::string& str() const { return m_path; }
			bool empty() const { return m_path.empty(); }

			bool isAbsolute() const;
			/// Absolute and lexically normalised (no "." or ".."); an empty path becomes the working directory.
			Path makeAbsolute() const;
			/// The path without its last component; empty for a single relative component.
			Path parentDirectory() const;
			Path parentPath() const { return parentDirectory(); }
			/// The last component ("b.txt" of "a/b.txt").
			std::string filename() const;
			/// The last component without its extension ("archive.tar" of "x/archive.tar.gz").
			std::string baseName() const;
			/// The text after the last dot of the file name, without the dot and in its own letter case
			/// ("gz" of "archive.tar.gz", "TXT" of "A.TXT"); empty without a dot or for hidden files like ".bashrc".
			std::string extension() const;

			bool exists() const;
			bool isFile() const;
			bool isDirectory() const;

			/// Joins with a separator; an absolute right-hand side replaces the left, an empty side is ignored.
			Path operator/(const Path& other) const;
			Path& operator/=(const Path& other);

			bool operator==(const Path& other) const { return m_path == other.m_path; }
			bool operator!=(const Path& other) const { return m_path != other.m_path; }
			bool operator<(const Path& other) const { return m_path < other.m_path; }

		private:
			std::string m_path;
		};

		inline std::ostream& operator<<(std::ostream& out, const Path& path)
		{
			return out << path.str();
		}

		/// How File::copyTo treats an existing target.
		enum class CopyOption
		{
			Fail = 0,      ///< leave the target, report failure
			Skip = 1,      ///< leave the target, report success
			Overwrite = 2  ///< replace the target
		};

		/// A regular file at a path. Reading returns nothing when the file cannot be read, and reads only regular
		/// files: a FIFO, device, socket or folder is refused before it is opened (opening a FIFO waits for a
		/// writer, a device may never end). Writing goes to a temporary file in the same folder (temporaryBeside)
		/// that is flushed to disk and then replaces the target (see replaceByRename), so a failed write or a power
		/// loss leaves the previous content (or no file) behind; a write that fails says why in `error` ("No space
		/// left on device"). Writing never creates missing folders.
		class File
		{
		public:
			File() = default;
			explicit File(Path path)
				: m_path(std::move(path))
			{
			}
			virtual ~File() = default;

			const Path& path() const { return m_path; }

			bool exists() const;
			/// Creates an empty file unless one exists; true when the file exists afterwards.
			bool create() const;
			/// Creates an empty file only when nothing is at the path yet; false otherwise, leaving what is there.
			/// A caller that succeeds knows the file is its own.
			bool createNew() const;
			/// True when the file is gone afterwards (also when it never existed).
			bool remove() const;
			/// Size in bytes, or -1 when the file does not exist.
			int64_t size() const;
			/// Modification time in nanoseconds since the epoch; 0 when the file does not exist.
			int64_t lastModified() const;
			bool copyTo(const Path& target, CopyOption option = CopyOption::Fail) const;

			/// Opens the file for reading; false otherwise, with the reason in `error` (see openForReading below).
			bool openForReading(std::ifstream& in, std::string* error = nullptr) const;

			std::optional<std::string> readText() const { return readText(m_path); }
			/// The text split at '\n'; a final line break does not start another line.
			std::optional<std::vector<std::string>> readLines(std::string* error = nullptr) const;
			std::optional<ByteBuffer> readBinary() const;
			bool writeText(std::string_view text, std::string* error = nullptr) const { return writeText(m_path, text, error); }
			/// Writes every line followed by '\n'.
			bool writeLines(const std::vector<std::string>& lines, std::string* error = nullptr) const;
			bool writeBinary(const ByteBuffer& bytes, std::string* error = nullptr) const;

			/// The whole file; nothing when it cannot be read, with the reason in `error` when given.
			static std::optional<std::string> readText(const Path& path, std::string* error = nullptr);
			static std::optional<std::vector<uint8_t>> readBytes(const Path& path, std::string* error = nullptr);
			static bool writeText(const Path& path, std::string_view text, std::string* error = nullptr);
			static bool writeBytes(const Path& path, const void* data, size_t size, std::string* error = nullptr);
			/// One file of the pieces one after another, written like writeBytes without joining them in memory first.
			struct Piece
			{
				const void* data;
				size_t size;
			};
			static bool writeBytes(const Path& path, const std::vector<Piece>& pieces, std::string* error = nullptr);
			static bool writeBytes(const Path& path, const std::vector<uint8_t>& bytes, std::string* error = nullptr)
			{
				return writeBytes(path, bytes.data(), bytes.size(), error);
			}

			/// A file written as its bytes are produced, like writeBytes: into a temporary file beside the target,
			/// which replaces the target when commit() succeeds. Destroyed before that, it removes the temporary file
			/// and leaves the target as it was. After a failed call every further one fails with the first reason.
			class Writer
			{
			public:
				explicit Writer(Path target);
				~Writer();
				Writer(const Writer&) = delete;
				Writer& operator=(const Writer&) = delete;

				/// Makes the temporary file; false with the system's reason in `error`.
				bool open(std::string* error = nullptr);
				/// Appends the bytes; false with the reason in error(). The write-back of what is written starts as it
				/// goes, so that the flush that makes the file durable has little left to wait for.
				bool write(const void* data, size_t size);
				/// Overwrites bytes written before (a length that is known once what it measures is written).
				bool writeAt(uint64_t offset, const void* data, size_t size);
				/// Bytes appended so far.
				uint64_t size() const { return m_size; }
				/// Puts the file in place of the target (keeping the mode of a file it replaces); false with the reason.
				bool commit(std::string* error = nullptr);
				/// The system's reason of the first failure ("No space left on device").
				const std::string& error() const { return m_error; }

			private:
				bool failed(int code);

				Path m_target;
				std::string m_temporary;
				int m_fd = -1;
				uint64_t m_size = 0;
				/// The bytes whose write-back to disk has been started.
				uint64_t m_writingBack = 0;
				std::string m_error;
			};

		protected:
			Path m_path;
		};

		/// A fresh file name in the temporary directory (or after a given pattern), removed on destruction (where
		/// create() was asked, only the file it made). The file itself is only made by create() or a write.
		class TemporaryFile : public File
		{
		public:
			/// Makes the file, private to the user (mode 0600) and only where nothing is at its name, not even a link
			/// (O_EXCL | O_NOFOLLOW); where the name is taken meanwhile, under another name of the pattern. False, with
			/// errno set, when it cannot be made.
			bool create();
			/// Gives the file create() made the access a new file of its folder gets (giveNewFileAccess), as it is to
			/// become one; false, with errno set, when it is no longer the file made.
			bool giveNewFileAccess() const;

			enum Policy
			{
				KeepFile = 0,
				RemoveOnDestruction = 1
			};

			/// Every '%' of the pattern becomes a random hexadecimal digit; an empty pattern gives
			/// "quorvane-%%%%%%%%%%%%" in the temporary directory, a pattern without folder is placed there too.
			explicit TemporaryFile(const std::string& pattern = {}, Policy policy = RemoveOnDestruction);
			~TemporaryFile() override;

			TemporaryFile(const TemporaryFile&) = delete;
			TemporaryFile& operator=(const TemporaryFile&) = delete;

			void setPolicy(Policy policy) { m_policy = policy; }

		private:
			Policy m_policy;
			std::string m_pattern;
			bool m_created = false;                     ///< whether create() was asked
			std::pair<uint64_t, uint64_t> m_made{0, 0}; ///< the device and inode of the file it made
		};

		/// Folder listings and clean-up.
		class Directory
		{
		public:
			/// The entries of a folder (files and folders), sorted by name; a non-empty filter keeps names that
			/// match it, with '*' and '?' as wildcards. Nothing for a missing folder.
			static std::vector<Path> scan(const Path& directory, const std::string& filter = {});
			/// Removes everything inside the folder, keeping the folder. False when something stayed.
			static bool removeContents(const Path& directory);
		};

		/// whyNotRegularFile and openRegularFile (host/core/RegularFile.h) for a path.
		inline std::optional<std::string> whyNotRegularFile(const Path& path)
		{
			return whyNotRegularFile(path.str());
		}
		inline int openRegularFile(const Path& path, std::string* error = nullptr)
		{
			return openRegularFile(path.str(), error);
		}
		/// Moves a complete file or folder into place, so that a power loss leaves either the old or the new content
		/// at the target: the source is flushed to disk, renamed over the target (atomically replacing a file or an
		/// empty folder) and the folder that receives it is flushed. On failure the target and the source stay as
		/// they were and `error` (when given) holds the reason. Every write-by-rename of one file of the host and the
		/// plug-in ends here. Where the caller flushes a whole folder at once (FlushedByCaller), neither flush is made.
		bool replaceByRename(const Path& source, const Path& target, std::string* error = nullptr);
		/// While it lives, what the thread that made it writes by rename into the folder, or below it, is not
		/// flushed file by file: its maker flushes everything there at once before anything depends on it (a set
		/// of files staged to move into place as one). Writes on other threads and into other folders flush as usual.
		class FlushedByCaller
		{
		public:
			explicit FlushedByCaller(const Path& folder);
			~FlushedByCaller();
			FlushedByCaller(const FlushedByCaller&) = delete;
			FlushedByCaller& operator=(const FlushedByCaller&) = delete;

		private:
			std::string m_folder;
		};
		/// A fresh name beside `target` for a file or folder that is to take its place: hidden, and short whatever
		/// the target's name ("." and 8 random hexadecimal digits, then `suffix`, such as ".nii.gz" for a writer
		/// that goes by the extension), so that every name the file system takes can be written through one. Nothing
		/// is there yet; nothing is created either, so a writer that cannot lose a race opens it exclusively.
		Path temporaryBeside(const Path& target, const std::string& suffix = ".tmp");
		/// Why writing `path` on cannot succeed, for writers of libraries that stop short without saying so: the
		/// system's reason ("No space left on device", "File too large") for a write appended to the file, or
		/// nothing when such a write succeeds. The file is left as it was found (one that did not exist, too).
		std::optional<std::string> whyWritingFails(const Path& path);
		/// Starts the write-back to disk of what a library wrote into the file, without waiting for it: the flush that
		/// makes the file durable later finds less left to do. Nothing happens where the file cannot be opened.
		void startWriteBack(const Path& path);

		/// The permission bits a new file gets where its folder has no default ACL: 0666 less the process' umask.
		mode_t newFileMode();
		/// Gives the open file what open(O_CREAT) with the mode 0666 gives a file it makes in the folder: the permission
		/// bits the umask leaves, or, where the folder has a default ACL, that list (named users and groups included),
		/// its owner's, mask's (or group's) and others' entries within 0666, and no umask, as the system gives it. A file
		/// made private while it was written is so given what `touch` would have made. 0, or errno.
		int giveNewFileAccess(int fd, const Path& folder);
		/// Whether someone other than the process' user may change the folder (put a file of their choice at a name
		/// there, or rename one): another user owns it, or its group or anyone may write in it. Root, who may change
		/// every folder, is not counted.
		bool othersMayChange(const struct stat& folder);
		/// Whether a change of mode by this process keeps the set-group-ID bit of a file of the group: the system clears
		/// it where the process is neither of that group nor root.
		bool modeChangeKeepsGroupBit(gid_t group);

		/// The system's temporary directory ($TMPDIR or /tmp).
		Path tempDirectory();
		/// The working directory.
		Path currentDirectory();
		/// Creates the folder and its missing parents; true when it exists afterwards.
		bool createDirectories(const Path& path);
		/// Removes a file or an empty folder; true when nothing is left at the path.
		bool remove(const Path& path);
		/// Removes a file or a folder with all its content; true when nothing is left at the path.
		bool removeAll(const Path& path);
		/// Whether a name matches a pattern with '*' (any run) and '?' (any one character).
		bool matchesWildcard(std::string_view name, std::string_view pattern);
	}
}
