#include "host/core/Filesystem.h"

#include "host/core/Log.h"
#include "host/core/Random.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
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

			std::string fillPattern(std::string pattern)
			{
				for (char& c : pattern)
				{
					if (c == '%')
						c = randomHexDigit();
				}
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

			template <typename Container>
			std::optional<Container> readWhole(const Path& path)
			{
				std::error_code ec;
				if (!fs::is_regular_file(path.str(), ec))
					return std::nullopt;
				std::ifstream in(path.str(), std::ios::binary);
				if (!in)
					return std::nullopt;
				in.seekg(0, std::ios::end);
				const std::streamoff length = in.tellg();
				if (length < 0)
					return std::nullopt;
				in.seekg(0, std::ios::beg);
				Container result;
				result.resize(static_cast<size_t>(length));
				if (length > 0 && !in.read(reinterpret_cast<char*>(result.data()), length))
					return std::nullopt;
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
			return static_cast<int64_t>(info.st_mtim.tv_sec) * 1000000000LL + info.st_mtim.tv_nsec;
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

		std::optional<std::vector<std::string>> File::readLines() const
		{
			auto text = readText(m_path);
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

		bool File::writeLines(const std::vector<std::string>& lines) const
		{
			std::string text;
			for (const auto& line : lines)
			{
				text += line;
				text += '\n';
			}
			return writeText(m_path, text);
		}

		bool File::writeBinary(const ByteBuffer& bytes) const
		{
			return writeBytes(m_path, bytes.data(), bytes.size());
		}

		std::optional<std::string> File::readText(const Path& path)
		{
			return readWhole<std::string>(path);
		}

		std::optional<std::vector<uint8_t>> File::readBytes(const Path& path)
		{
			return readWhole<std::vector<uint8_t>>(path);
		}

		bool File::writeText(const Path& path, std::string_view text)
		{
			return writeBytes(path, text.data(), text.size());
		}

		bool File::writeBytes(const Path& path, const void* data, size_t size)
		{
			if (path.empty() || path.filename().empty())
				return false;
			const Path folder = path.parentDirectory().empty() ? Path(".") : path.parentDirectory();

			// O_EXCL on a fresh name: the temporary file is ours alone and gets the usual permissions
			// (0666 less the umask) from the system.
			std::string temporary;
			int fd = -1;
			for (int attempt = 0; attempt < 100 && fd < 0; ++attempt)
			{
				temporary = (folder / Path("." + path.filename() + fillPattern(".tmp%%%%%%%%"))).str();
				fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
				if (fd < 0 && errno != EEXIST)
					break;
			}
			if (fd < 0)
			{
				QV_LOG_DEBUG("Core.Filesystem", "Cannot write '{}': {}", path.str(), std::strerror(errno));
				return false;
			}

			bool ok = writeAll(fd, static_cast<const uint8_t*>(data), size);
			struct stat previous;
			if (ok && ::stat(path.str().c_str(), &previous) == 0)
				::fchmod(fd, previous.st_mode & 07777);
			ok = (::close(fd) == 0) && ok;
			if (ok)
				ok = ::rename(temporary.c_str(), path.str().c_str()) == 0;
			if (!ok)
			{
				QV_LOG_DEBUG("Core.Filesystem", "Cannot write '{}': {}", path.str(), std::strerror(errno));
				::unlink(temporary.c_str());
			}
			return ok;
		}

		// --- TemporaryFile

		TemporaryFile::TemporaryFile(const std::string& pattern, Policy policy)
			: m_policy(policy)
		{
			std::string fullPattern = pattern.empty() ? std::string("quorvane-%%%%%%%%%%%%") : pattern;
			if (fullPattern.find('/') == std::string::npos)
				fullPattern = (tempDirectory() / Path(fullPattern)).str();
			for (int attempt = 0; attempt < 100; ++attempt)
			{
				m_path = Path(fillPattern(fullPattern));
				if (!m_path.exists())
					break;
			}
		}

		TemporaryFile::~TemporaryFile()
		{
			if (m_policy == RemoveOnDestruction)
				Filesystem::removeAll(m_path);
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

		bool remove(const Path& path)
		{
			if (path.empty())
				return false;
			std::error_code ec;
			fs::remove(path.str(), ec);
			return !fs::exists(fs::symlink_status(path.str(), ec));
		}

		bool removeAll(const Path& path)
		{
			if (path.empty())
				return false;
			std::error_code ec;
			fs::remove_all(path.str(), ec);
			return !fs::exists(fs::symlink_status(path.str(), ec));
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
