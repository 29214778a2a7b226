#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

struct stat;

/// Files and folders known by a descriptor held open and by their identity, so that what a step acts on is what an
/// earlier step looked at, whatever a name leads to meanwhile.
namespace Quorvane::Staging
{
	/// A file's identity on the machine: its device and inode; zero for no file.
	struct FileId
	{
		uint64_t device = 0;
		uint64_t inode = 0;

		bool exists() const { return inode != 0; }
		bool operator==(const FileId& other) const { return device == other.device && inode == other.inode; }
		bool operator!=(const FileId& other) const { return !(*this == other); }
	};

	/// A descriptor closed when it goes.
	class Descriptor
	{
	public:
		explicit Descriptor(int fd = -1)
		    : m_fd(fd)
		{
		}
		~Descriptor();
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

	FileId idOf(const struct stat& info);

	/// Whether the name in the folder is the file or folder of that identity (not following a link). Async-signal-safe.
	bool isAt(int folder, const char* name, uint64_t device, uint64_t inode);

	/// Whether the open folder holds nothing. Async-signal-safe.
	bool isEmptyFolder(int dirFd);

	/// The names in the open folder, sorted.
	std::vector<std::string> namesIn(int folder);

	/// A path that leads to what the descriptor holds, for the calls that take no descriptor ("/proc/self/fd/N").
	std::string pathOf(int fd);

	/// Where the file or folder the descriptor holds is now, as the system names it ("/data/out/renamed"); empty where
	/// the system does not say, or it was removed.
	std::string whereNow(int fd);

	/// The name in the folder, as a path for messages.
	std::string pathIn(const std::string& folder, const std::string& name);
} // namespace Quorvane::Staging
