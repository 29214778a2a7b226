#pragma once

#include "host/core/ByteBuffer.h"

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace Quorvane
{
	namespace Filesystem
	{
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

		/// A regular file at a path. Reading returns nothing when the file cannot be read; writing goes to a
		/// temporary file in the same folder that then replaces the target, so a failed write leaves the
		/// previous content (or no file) behind. Writing never creates missing folders.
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

			std::optional<std::string> readText() const { return readText(m_path); }
			/// The text split at '\n'; a final line break does not start another line.
			std::optional<std::vector<std::string>> readLines() const;
			std::optional<ByteBuffer> readBinary() const;
			bool writeText(std::string_view text) const { return writeText(m_path, text); }
			/// Writes every line followed by '\n'.
			bool writeLines(const std::vector<std::string>& lines) const;
			bool writeBinary(const ByteBuffer& bytes) const;

			static std::optional<std::string> readText(const Path& path);
			static std::optional<std::vector<uint8_t>> readBytes(const Path& path);
			static bool writeText(const Path& path, std::string_view text);
			static bool writeBytes(const Path& path, const void* data, size_t size);
			static bool writeBytes(const Path& path, const std::vector<uint8_t>& bytes)
			{
				return writeBytes(path, bytes.data(), bytes.size());
			}

		protected:
			Path m_path;
		};

		/// A fresh file name in the temporary directory (or after a given pattern), removed on destruction.
		/// The file itself is only made by create() or a write.
		class TemporaryFile : public File
		{
		public:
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
