#include "host/files/Filesystem.h"

#include "host/core/Log.h"
#include "host/core/Random.h"

#include <fmt/core.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <system_error>
#include <thread>

namespace fs = std::filesystem;

namespace Quorvane
{
	namespace Filesystem
	{
		namespace
		{
			std::string cleanPath(std::string path)
			{
				std::string result;
				result.reserve(path.size());
				for (char c : path)
				{
					if (c == '/' && !result.empty() && result.back() == '/')
						continue;
					result.push_back(c);
				}
				while (result.size() > 1 && result.back() == '/')
					result.pop_back();
				return result;
			}

			/// Random hexadecimal digits for fresh file names; seeded per thread so names differ across
			/// threads and processes.
			char randomHexDigit()
			{
				thread_local Random::Generator generator([] {
					std::random_device device;
					const uint64_t entropy = (static_cast<uint64_t>(device()) << 32) ^ device();
					const uint64_t time = static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
					const uint64_t thread = std::hash<std::thread::id>{}(std::this_thread::get_id());
					return entropy ^ (time * 0x9e3779b97f4a7c15ULL) ^ (thread << 1) ^ static_cast<uint64_t>(::getpid());
				}());
				return "0123456789abcdef"[generator.getUniformInteger<int>(0, 15)];
			}

			/// The pattern with each '%' of its file name (not of its folders, which may hold one) a random digit.
			std::string fillPattern(std::string pattern)
			{
				const size_t slash = pattern.rfind('/');
				for (size_t i = slash == std::string::npos ? 0 : slash + 1; i < pattern.size(); ++i)
					if (pattern[i] == '%')
						pattern[i] = randomHexDigit();
				return pattern;
			}

			bool writeAll(int fd, const uint8_t* data, size_t size)
			{
				while (size > 0)
				{
					const ssize_t written = ::write(fd, data, size);
					if (written < 0)
					{
						if (errno == EINTR)
							continue;
						return false;
					}
					data += written;
					size -= static_cast<size_t>(written);
				}
				return true;
			}

			/// Bytes written between two starts of their write-back: a few megabytes, so that the disk works while
			/// the rest is written, in requests large enough to keep it busy.
			constexpr uint64_t kWriteBackBytes = uint64_t(8) << 20;

			bool fail(std::string* error, std::string reason)
			{
				if (error)
					*error = std::move(reason);
				return false;
			}

			/// Flushes a file's or folder's content and entry to disk; 0, or the system's error code with the reason
			/// in `error`. File systems that cannot flush a folder say EINVAL; they have nothing more to flush.
			int syncToDisk(const Path& path, std::string* error)
			{
				const int fd = ::open(path.str().c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
				int code = fd < 0 ? errno : 0;
				if (fd >= 0)
				{
					int result = ::fsync(fd);
					while (result != 0 && errno == EINTR)
						result = ::fsync(fd);
					code = result != 0 && errno != EINVAL ? errno : 0;
					::close(fd);
				}
				if (code != 0)
					fail(error, fmt::format("cannot flush '{}': {}", path.str(), systemError(code)));
				return code;
			}

			/// The folders whose writes by rename the thread's callers flush themselves (FlushedByCaller), made absolute.
			thread_local std::vector<std::string> t_flushedByCaller;

			bool flushedByCaller(const Path& folder)
			{
				if (t_flushedByCaller.empty())
					return false;
				const std::string path = folder.makeAbsolute().str();
				return std::any_of(t_flushedByCaller.begin(), t_flushedByCaller.end(),
				                   [&](const std::string& f)
				                   { return path.compare(0, f.size(), f) == 0 && (path.size() == f.size() || path[f.size()] == '/'); });
			}

			/// replaceByRename, handing out the system's error code (0 on success).
			int renameIntoPlace(const Path& source, const Path& target, std::string* error)
			{
				if (source.empty() || target.empty())
				{
					fail(error, "no path given");
					return EINVAL;
				}
				// The content reaches the disk before the name does: otherwise a power loss right after the rename can
				// leave the target with its new name and no content. Unless the caller flushes the folder at once.
				const Path folder = target.parentDirectory().empty() ? Path(".") : target.parentDirectory();
				const bool byCaller = flushedByCaller(folder);
				if (const int code = byCaller ? 0 : syncToDisk(source, error))
					return code;
				if (::rename(source.str().c_str(), target.str().c_str()) != 0)
				{
					const int code = errno;
					fail(error, fmt::format("cannot move '{}' to '{}': {}", source.str(), target.str(), systemError(code)));
					return code;
				}
				// The rename itself lives in the folder's entries.
				return byCaller ? 0 : syncToDisk(folder, error);
			}

			template <typename Container>
			std::optional<Container> readWhole(const Path& path, std::string* error)
			{
				const int fd = openRegularFile(path, error);
				if (fd < 0)
					return std::nullopt;
				struct stat info;
				Container result;
				if (::fstat(fd, &info) == 0 && info.st_size > 0)
					result.resize(static_cast<size_t>(info.st_size));
				// Into the buffer of the file's size, then on to the end: a file can grow between the size query and
				// the reads (and a buffer one byte too small would have to be copied whole to grow).
				size_t length = 0;
				char more[4096];
				for (;;)
				{
					const bool inBuffer = length < result.size();
					const ssize_t n = inBuffer ? ::read(fd, &result[length], result.size() - length) : ::read(fd, more, sizeof(more));
					if (n < 0 && errno == EINTR)
						continue;
					if (n < 0)
					{
						fail(error, systemError(errno));
						::close(fd);
						return std::nullopt;
					}
					if (n == 0)
						break;
					if (!inBuffer)
						result.insert(result.end(), more, more + n);
					length += static_cast<size_t>(n);
				}
				result.resize(length);
				::close(fd);
				return result;
			}
		}

		// --- Path

		Path::Path(std::string path)
			: m_path(cleanPath(std::move(path)))
		{
		}

		Path::Path(const char* path)
			: Path(std::string(path ? path : ""))
		{
		}

		Path::Path(std::string_view path)
			: Path(std::string(path))
		{
		}

		bool Path::isAbsolute() const
		{
			return !m_path.empty() && m_path.front() == '/';
		}

		Path Path::makeAbsolute() const
		{
			std::error_code ec;
			fs::path absolute = m_path.empty() ? fs::current_path(ec) : fs::absolute(m_path, ec);
			if (ec)
				return *this;
			return Path(absolute.lexically_normal().generic_string());
		}

		Path Path::parentDirectory() const
		{
			const size_t slash = m_path.rfind('/');
			if (slash == std::string::npos)
				return Path();
			if (slash == 0)
				return Path("/");
			return Path(m_path.substr(0, slash));
		}

		std::string Path::filename() const
		{
			const size_t slash = m_path.rfind('/');
			return slash == std::string::npos ? m_path : m_path.substr(slash + 1);
		}

		std::string Path::baseName() const
		{
			const std::string name = filename();
			const size_t dot = name.rfind('.');
			if (dot == std::string::npos || dot == 0 || name == "..")
				return name;
			return name.substr(0, dot);
		}

		std::string Path::extension() const
		{
			const std::string name = filename();
			const size_t dot = name.rfind('.');
			if (dot == std::string::npos || dot == 0 || name == "..")
				return {};
			return name.substr(dot + 1);
		}

		bool Path::exists() const
		{
			std::error_code ec;
			return !m_path.empty() && fs::exists(m_path, ec);
		}

		bool Path::isFile() const
		{
			std::error_code ec;
			return !m_path.empty() && fs::is_regular_file(m_path, ec);
		}

		bool Path::isDirectory() const
		{
			std::error_code ec;
			return !m_path.empty() && fs::is_directory(m_path, ec);
		}

		Path Path::operator/(const Path& other) const
		{
			if (other.empty())
				return *this;
			if (m_path.empty() || other.isAbsolute())
				return other;
			return Path(m_path + "/" + other.m_path);
		}

		Path& Path::operator/=(const Path& other)
		{
			*this = *this / other;
			return *this;
		}

		// --- File

		bool File::exists() const
		{
			return m_path.isFile();
		}

		bool File::create() const
		{
			if (exists())
				return true;
			const int fd = ::open(m_path.str().c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
			if (fd < 0)
				return false;
			::close(fd);
			return true;
		}

		bool File::createNew() const
		{
			if (m_path.empty())
				return false;
			const int fd = ::open(m_path.str().c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
			if (fd < 0)
				return false;
			::close(fd);
			return true;
		}

		bool File::remove() const
		{
			std::error_code ec;
			if (fs::is_directory(m_path.str(), ec))
				return false;
			fs::remove(m_path.str(), ec);
			return !ec && !m_path.exists();
		}

		int64_t File::size() const
		{
			std::error_code ec;
			const auto s = fs::file_size(m_path.str(), ec);
			return ec ? -1 : static_cast<int64_t>(s);
		}

		int64_t File::lastModified() const
		{
			struct stat info;
			if (m_path.empty() || ::stat(m_path.str().c_str(), &info) != 0)
				return 0;
			return nanoseconds(info.st_mtim);
		}

		bool File::copyTo(const Path& target, CopyOption option) const
		{
			if (!exists())
				return false;
			if (target.exists())
			{
				if (option == CopyOption::Skip)
					return true;
				if (option == CopyOption::Fail)
					return false;
			}
			// Through a read and an atomic write, so a failed copy never leaves half a target.
			const auto bytes = readBytes(m_path);
			return bytes && writeBytes(target, *bytes);
		}

		std::optional<std::vector<std::string>> File::readLines(std::string* error) const
		{
			auto text = readText(m_path, error);
			if (!text)
				return std::nullopt;
			std::vector<std::string> lines;
			size_t start = 0;
			while (start < text->size())
			{
				size_t end = text->find('\n', start);
				if (end == std::string::npos)
					end = text->size();
				lines.push_back(text->substr(start, end - start));
				start = end + 1;
			}
			return lines;
		}

		std::optional<ByteBuffer> File::readBinary() const
		{
			auto bytes = readBytes(m_path);
			if (!bytes)
				return std::nullopt;
			return ByteBuffer(std::move(*bytes));
		}

		bool File::writeLines(const std::vector<std::string>& lines, std::string* error) const
		{
			std::string text;
			for (const auto& line : lines)
			{
				text += line;
				text += '\n';
			}
			return writeText(m_path, text, error);
		}

		bool File::writeBinary(const ByteBuffer& bytes, std::string* error) const
		{
			return writeBytes(m_path, bytes.data(), bytes.size(), error);
		}

		bool File::openForReading(std::ifstream& in, std::string* error) const
		{
			const int fd = openRegularFile(m_path, error);
			if (fd < 0)
				return false;
			// Through the descriptor that passed the check, where the system offers that: the file opened is the one
			// checked, even if the path changed in between.
			in.open("/proc/self/fd/" + std::to_string(fd), std::ios::binary);
			if (!in.is_open())
				in.open(m_path.str(), std::ios::binary);
			const int code = errno;
			::close(fd);
			if (!in.is_open())
				return fail(error, reasonOfOpenFailure(code));
			return true;
		}

		std::optional<std::string> File::readText(const Path& path, std::string* error)
		{
			return readWhole<std::string>(path, error);
		}

		std::optional<std::vector<uint8_t>> File::readBytes(const Path& path, std::string* error)
		{
			return readWhole<std::vector<uint8_t>>(path, error);
		}

		bool File::writeText(const Path& path, std::string_view text, std::string* error)
		{
			return writeBytes(path, text.data(), text.size(), error);
		}

		bool File::writeBytes(const Path& path, const void* data, size_t size, std::string* error)
		{
			return writeBytes(path, std::vector<Piece>{{data, size}}, error);
		}

		bool File::writeBytes(const Path& path, const std::vector<Piece>& pieces, std::string* error)
		{
			Writer writer(path);
			if (!writer.open(error))
				return false;
			for (const Piece& piece : pieces)
				if (!writer.write(piece.data, piece.size))
					return fail(error, writer.error());
			return writer.commit(error);
		}

		// --- File::Writer

		File::Writer::Writer(Path target)
			: m_target(std::move(target))
		{
		}

		File::Writer::~Writer()
		{
			if (m_fd >= 0)
				::close(m_fd);
			if (!m_temporary.empty())
				::unlink(m_temporary.c_str());
		}

		bool File::Writer::failed(int code)
		{
			if (m_error.empty())
				m_error = systemError(code);
			return false;
		}

		bool File::Writer::open(std::string* error)
		{
			if (m_target.empty() || m_target.filename().empty())
				return fail(error, m_error = "no file name given");
			// O_EXCL on a fresh name, private until it is complete: the temporary file is ours alone, and no one reads
			// it while it is written; commit() gives it the mode it keeps.
			for (int attempt = 0; attempt < 100 && m_fd < 0; ++attempt)
			{
				m_temporary = temporaryBeside(m_target).str();
				m_fd = ::open(m_temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
				if (m_fd < 0 && errno != EEXIST)
					break;
			}
			if (m_fd < 0)
			{
				m_temporary.clear();
				failed(errno);
				QV_LOG_DEBUG("Core.Filesystem", "Cannot write '{}': {}", m_target.str(), m_error);
				return fail(error, m_error);
			}
			return true;
		}

		bool File::Writer::write(const void* data, size_t size)
		{
			if (m_fd < 0 || !m_error.empty())
				return failed(EBADF);
			const auto* bytes = static_cast<const uint8_t*>(data);
			while (size > 0)
			{
				// In pieces that end where the next write-back starts.
				const size_t piece = size_t(std::min<uint64_t>(size, m_writingBack + kWriteBackBytes - m_size));
				if (!writeAll(m_fd, bytes, piece))
					return failed(errno);
				bytes += piece;
				size -= piece;
				m_size += piece;
				if (m_size - m_writingBack >= kWriteBackBytes)
				{
					// Only started, not waited for; a file system that cannot says so, and the flush does it all.
					::sync_file_range(m_fd, off64_t(m_writingBack), off64_t(m_size - m_writingBack), SYNC_FILE_RANGE_WRITE);
					m_writingBack = m_size;
				}
			}
			return true;
		}

		bool File::Writer::writeAt(uint64_t offset, const void* data, size_t size)
		{
			if (m_fd < 0 || !m_error.empty())
				return failed(EBADF);
			if (offset > m_size || size > m_size - offset)
				return failed(EINVAL);
			const auto* p = static_cast<const uint8_t*>(data);
			while (size > 0)
			{
				const ssize_t written = ::pwrite(m_fd, p, size, static_cast<off_t>(offset));
				if (written < 0)
				{
					if (errno == EINTR)
						continue;
					return failed(errno);
				}
				p += written;
				offset += static_cast<uint64_t>(written);
				size -= static_cast<size_t>(written);
			}
			return true;
		}

		bool File::Writer::commit(std::string* error)
		{
			if (m_fd < 0 || !m_error.empty())
			{
				failed(EBADF);
				return fail(error, m_error);
			}
			struct stat previous, folder;
			// The mode of a new file, or of the file it replaces where that is the user's own (never its set-id bits); in
			// a folder someone else may change, where another user may have put one of the user's files at the name, no
			// wider than a new file's.
			const Path in = m_target.parentDirectory().empty() ? Path(".") : m_target.parentDirectory();
			if (::stat(m_target.str().c_str(), &previous) == 0 && previous.st_uid == ::geteuid())
			{
				const bool othersMay = ::stat(in.str().c_str(), &folder) != 0 || othersMayChange(folder);
				if (::fchmod(m_fd, othersMay ? previous.st_mode & newFileMode() : previous.st_mode & 01777) != 0)
					failed(errno);
			}
			else if (const int code = giveNewFileAccess(m_fd, in))
				failed(code);
			const int closed = ::close(m_fd);
			m_fd = -1;
			if (closed != 0)
				failed(errno);
			std::string detail = m_error;
			if (m_error.empty())
				if (const int code = renameIntoPlace(Path(m_temporary), m_target, &detail))
					failed(code); // the temporary file's name means nothing to the caller
			if (!m_error.empty())
			{
				QV_LOG_DEBUG("Core.Filesystem", "Cannot write '{}': {}", m_target.str(), detail);
				return fail(error, m_error);
			}
			m_temporary.clear(); // it is the target now
			return true;
		}

		// --- TemporaryFile

		TemporaryFile::TemporaryFile(const std::string& pattern, Policy policy)
			: m_policy(policy)
			, m_pattern(pattern.empty() ? std::string("quorvane-%%%%%%%%%%%%") : pattern)
		{
			if (m_pattern.find('/') == std::string::npos)
				m_pattern = (tempDirectory() / Path(m_pattern)).str();
			for (int attempt = 0; attempt < 100; ++attempt)
			{
				m_path = Path(fillPattern(m_pattern));
				if (!m_path.exists())
					break;
			}
		}

		bool TemporaryFile::create()
		{
			m_created = true;
			for (int attempt = 0; attempt < 100; ++attempt)
			{
				if (attempt > 0)
					m_path = Path(fillPattern(m_pattern));
				const int fd = ::open(m_path.str().c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
				if (fd >= 0)
				{
					struct stat made;
					const bool known = ::fstat(fd, &made) == 0;
					::close(fd);
					m_made = known ? std::make_pair(uint64_t(made.st_dev), uint64_t(made.st_ino)) : std::make_pair(uint64_t(0), uint64_t(0));
					return known;
				}
				// A name without a pattern has no other to take.
				if (errno != EEXIST || m_pattern.find('%') == std::string::npos)
					return false;
			}
			return false;
		}

		bool TemporaryFile::giveNewFileAccess() const
		{
			const int fd = ::open(m_path.str().c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
			struct stat info;
			const bool made = fd >= 0 && ::fstat(fd, &info) == 0 && std::make_pair(uint64_t(info.st_dev), uint64_t(info.st_ino)) == m_made;
			const int error =
			    made ? Filesystem::giveNewFileAccess(fd, m_path.parentDirectory().empty() ? Path(".") : m_path.parentDirectory()) : EEXIST;
			const bool given = made && error == 0;
			const int code = made ? error : EEXIST;
			if (fd >= 0)
				::close(fd);
			errno = given ? 0 : code;
			return given;
		}

		TemporaryFile::~TemporaryFile()
		{
			if (m_policy != RemoveOnDestruction)
				return;
			// What create() meant to make is removed only where it is the file it made: what else is at the name is
			// someone else's.
			struct stat info;
			if (!m_created)
				Filesystem::removeAll(m_path);
			else if (::lstat(m_path.str().c_str(), &info) == 0 && std::make_pair(uint64_t(info.st_dev), uint64_t(info.st_ino)) == m_made)
				::unlink(m_path.str().c_str());
		}

		// --- Directory

		std::vector<Path> Directory::scan(const Path& directory, const std::string& filter)
		{
			std::vector<Path> result;
			std::error_code ec;
			for (fs::directory_iterator it(directory.str(), ec), end; !ec && it != end; it.increment(ec))
			{
				const std::string name = it->path().filename().string();
				if (filter.empty() || matchesWildcard(name, filter))
					result.push_back(directory / Path(name));
			}
			std::sort(result.begin(), result.end());
			return result;
		}

		bool Directory::removeContents(const Path& directory)
		{
			if (!directory.isDirectory())
				return false;
			bool ok = true;
			for (const auto& entry : scan(directory))
				ok = removeAll(entry) && ok;
			return ok;
		}

		// --- free functions

		bool replaceByRename(const Path& source, const Path& target, std::string* error)
		{
			return renameIntoPlace(source, target, error) == 0;
		}

		FlushedByCaller::FlushedByCaller(const Path& folder)
			: m_folder(folder.makeAbsolute().str())
		{
			t_flushedByCaller.push_back(m_folder);
		}

		FlushedByCaller::~FlushedByCaller()
		{
			// Its own entry, wherever it stands: scopes of one thread may end in any order.
			const auto it = std::find(t_flushedByCaller.rbegin(), t_flushedByCaller.rend(), m_folder);
			if (it != t_flushedByCaller.rend())
				t_flushedByCaller.erase(std::next(it).base());
		}

		Path temporaryBeside(const Path& target, const std::string& suffix)
		{
			const Path folder = target.parentDirectory().empty() ? Path(".") : target.parentDirectory();
			Path name;
			struct stat info;
			for (int attempt = 0; attempt < 100; ++attempt)
			{
				name = folder / Path(fillPattern(".%%%%%%%%") + suffix);
				if (::lstat(name.str().c_str(), &info) != 0)
					break;
			}
			return name;
		}

		void startWriteBack(const Path& path)
		{
			const int fd = ::open(path.str().c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
			if (fd < 0)
				return;
			::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
			::close(fd);
		}

		std::optional<std::string> whyWritingFails(const Path& path)
		{
			const int fd = ::open(path.str().c_str(), O_WRONLY | O_CLOEXEC);
			const bool created = fd < 0 && errno == ENOENT;
			const int probe = created ? ::open(path.str().c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600) : fd;
			if (probe < 0)
				return systemError(errno);
			struct stat info;
			const off_t size = ::fstat(probe, &info) == 0 ? info.st_size : 0;
			// A block's worth past the end: a full disk refuses it. The process' file size limit is not written past
			// (the system would end the process for it): a file at the limit can grow no more.
			static const uint8_t zeros[65536] = {};
			struct rlimit limit;
			uint64_t room = sizeof zeros;
			if (::getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY)
				room = std::min<uint64_t>(room, limit.rlim_cur > uint64_t(size) ? limit.rlim_cur - uint64_t(size) : 0);
			std::optional<std::string> reason;
			if (room == 0)
				reason = systemError(EFBIG);
			else if (::lseek(probe, size, SEEK_SET) < 0 || !writeAll(probe, zeros, size_t(room)))
				reason = systemError(errno);
			if (::ftruncate(probe, size) != 0 && !reason)
				reason = systemError(errno);
			::close(probe);
			if (created)
				::unlink(path.str().c_str());
			return reason;
		}

		mode_t newFileMode()
		{
			// From the process' status, which reads the umask without setting it (a set and reset would race with
			// files other threads make meanwhile).
			mode_t mask = 0;
			bool found = false;
			if (std::ifstream status("/proc/self/status"); status)
				for (std::string line; !found && std::getline(status, line);)
					if (line.compare(0, 6, "Umask:") == 0)
						found = std::sscanf(line.c_str() + 6, "%o", &mask) == 1;
			if (!found)
			{
				mask = ::umask(022);
				::umask(mask);
			}
			return 0666 & ~mask;
		}

		namespace
		{
			/// The entries of an ACL as the system stores it in an extended attribute (linux/posix_acl_xattr.h): a
			/// version, then a tag, permissions and id each.
			constexpr uint32_t kAclVersion = 2;
			constexpr uint16_t kAclUserObj = 0x01, kAclGroupObj = 0x04, kAclMask = 0x10, kAclOther = 0x20;
			constexpr size_t kAclHeader = 4, kAclEntry = 8;

			uint16_t read16(const char* at)
			{
				uint16_t v;
				std::memcpy(&v, at, sizeof v);
				return v;
			}
			void write16(char* at, uint16_t v)
			{
				std::memcpy(at, &v, sizeof v);
			}

			/// The folder's default ACL; nothing where it has none (or its file system keeps none).
			std::optional<std::vector<char>> defaultAcl(const Path& folder)
			{
				static const char* const name = "system.posix_acl_default";
				std::vector<char> value(256);
				ssize_t size = ::getxattr(folder.str().c_str(), name, value.data(), value.size());
				if (size < 0 && errno == ERANGE && (size = ::getxattr(folder.str().c_str(), name, nullptr, 0)) > 0)
				{
					value.resize(size_t(size));
					size = ::getxattr(folder.str().c_str(), name, value.data(), value.size());
				}
				if (size < 0)
					return std::nullopt;
				value.resize(size_t(size));
				return value;
			}
		} // namespace

		int giveNewFileAccess(int fd, const Path& folder)
		{
			std::optional<std::vector<char>> acl = defaultAcl(folder);
			uint32_t version = 0;
			if (acl && acl->size() >= kAclHeader)
				std::memcpy(&version, acl->data(), sizeof version);
			// None (or one of a form this system does not write): the umask decides, as it does for open.
			if (!acl || acl->size() < kAclHeader + 3 * kAclEntry || (acl->size() - kAclHeader) % kAclEntry != 0 || version != kAclVersion)
				return ::fchmod(fd, newFileMode()) == 0 ? 0 : errno;
			// The entries the mode asked for limits, as the system limits them for a file it makes in the folder.
			const mode_t asked = 0666;
			bool masked = false;
			for (size_t at = kAclHeader; at < acl->size(); at += kAclEntry)
				masked = masked || read16(acl->data() + at) == kAclMask;
			mode_t bits = 0;
			size_t entries = 0;
			for (size_t at = kAclHeader; at < acl->size(); at += kAclEntry, ++entries)
			{
				char* entry = acl->data() + at;
				const uint16_t tag = read16(entry);
				int shift = -1;
				if (tag == kAclUserObj)
					shift = 6;
				else if (tag == kAclOther)
					shift = 0;
				else if (tag == (masked ? kAclMask : kAclGroupObj))
					shift = 3;
				if (shift < 0)
					continue;
				const uint16_t perm = uint16_t(read16(entry + 2) & (asked >> shift) & 7);
				write16(entry + 2, perm);
				bits |= mode_t(perm) << shift;
			}
			// Owner, group and others alone are the permission bits; anything more is the file's access ACL, which sets
			// the bits too.
			if (::fchmod(fd, bits) != 0)
				return errno;
			if (entries == 3)
				return 0;
			return ::fsetxattr(fd, "system.posix_acl_access", acl->data(), acl->size(), 0) == 0 ? 0 : errno;
		}

		bool modeChangeKeepsGroupBit(gid_t group)
		{
			if (::geteuid() == 0 || ::getegid() == group)
				return true;
			std::vector<gid_t> groups(size_t(std::max(::getgroups(0, nullptr), 0)));
			const int n = groups.empty() ? 0 : ::getgroups(int(groups.size()), groups.data());
			return std::find(groups.begin(), groups.begin() + std::max(n, 0), group) != groups.begin() + std::max(n, 0);
		}

		bool othersMayChange(const struct stat& folder)
		{
			return (folder.st_uid != ::geteuid() && folder.st_uid != 0) || (folder.st_mode & (S_IWGRP | S_IWOTH)) != 0;
		}

		Path tempDirectory()
		{
			std::error_code ec;
			const fs::path dir = fs::temp_directory_path(ec);
			return ec ? Path("/tmp") : Path(dir.generic_string());
		}

		Path currentDirectory()
		{
			std::error_code ec;
			const fs::path dir = fs::current_path(ec);
			return ec ? Path() : Path(dir.generic_string());
		}

		bool createDirectories(const Path& path)
		{
			if (path.empty())
				return false;
			std::error_code ec;
			fs::create_directories(path.str(), ec);
			return path.isDirectory();
		}

		/// Whether nothing stands under `path` once `removal` ran on it; an empty path is no file to remove.
		template <typename Removal> bool removed(const Path& path, Removal removal)
		{
			if (path.empty())
				return false;
			std::error_code ec;
			removal(path.str(), ec);
			return !fs::exists(fs::symlink_status(path.str(), ec));
		}

		bool remove(const Path& path)
		{
			return removed(path, [](const std::string& p, std::error_code& ec) { fs::remove(p, ec); });
		}

		bool removeAll(const Path& path)
		{
			return removed(path, [](const std::string& p, std::error_code& ec) { fs::remove_all(p, ec); });
		}

		bool matchesWildcard(std::string_view name, std::string_view pattern)
		{
			// Greedy match with backtracking to the last '*'.
			size_t n = 0, p = 0, starP = std::string_view::npos, starN = 0;
			while (n < name.size())
			{
				if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == name[n]))
				{
					++n;
					++p;
				}
				else if (p < pattern.size() && pattern[p] == '*')
				{
					starP = p++;
					starN = n;
				}
				else if (starP != std::string_view::npos)
				{
					p = starP + 1;
					n = ++starN;
				}
				else
				{
					return false;
				}
			}
			while (p < pattern.size() && pattern[p] == '*')
				++p;
			return p == pattern.size();
		}
	}
}
