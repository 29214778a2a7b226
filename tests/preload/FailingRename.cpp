// Loaded into qvhost with LD_PRELOAD by tests that need the moves into place to go wrong at a chosen moment, which no
// file system here does on demand. A move is a rename of a staged file (one in a ".qvhost-" folder) onto a name
// outside staging, whether named by path or relative to a folder's descriptor; everything not asked for below is the
// system's.
// - QV_FAILING_RENAME=NAME: a move onto NAME fails with EIO.
// - QV_SIGNAL_AT_MOVE=N:SIGNAL: the process sends itself the signal as its Nth move begins (a signal it survives
//   lets the move run).
// - QV_COMMAND_AT_MOVE=N:COMMAND: the shell runs the command as the Nth move begins (what another process does to
//   the folders between the last check of a target and its move). Several, one a line ("1:A\n2:B").
// - QV_COMMAND_AT_TAKE=N:COMMAND: the same as the Nth rename into a staging folder from outside it begins (an undo
//   taking back a file it landed). Several, one a line.
// - QV_COMMAND_AT_REMOVAL=N:COMMAND: the same at the Nth removal of a name (unlinkat) once the moves began. Several,
//   one a line.
// - QV_COMMAND_AFTER_MKDIR=N:COMMAND: the same once the Nth folder named like a staging folder is made.
// - QV_COMMAND_AFTER_OTHER_MKDIR=N:COMMAND: the same once the Nth other folder is made by mkdirat (an undo making
//   again the empty folder a move replaced).
// - QV_COMMAND_AT_STAGING_RENAME=N:COMMAND: the same as the Nth rename of a staging folder to another such name begins
//   (the clean-up giving it a fresh name before it removes it).
// - QV_SIGNAL_AT_RECORD=N:SIGNAL: the same as the Nth journal of the moves gets its name (a rename onto a name
//   ending in ".journal" or ".undo": one written, or turned round).
// - QV_SIGNAL_AT_REMOVAL=N:SIGNAL: the same at the Nth removal of a name (unlinkat) once the moves began: the
//   clean-up of a run whose set is in place (the folder's lock files, which the run removes as it takes and lets go
//   the lock, not counted).
// - QV_SIGNAL_AT_CALL=N:SIGNAL: the same at the Nth call, from the first move (counted) until the run makes a
//   staging folder of its own, of those that change a folder or a file's mode or flush one (a rename of any kind,
//   unlinkat, linkat, mkdirat, an openat that may make a file, fchmod, fsync): what the recovery of a stopped run's set
//   does before the run's own work. A kill at each of them in turn stops it at every point where what it leaves could
//   differ.
// - QV_NO_RENAME_FLAGS=1: renameat2 with flags fails with EINVAL, as on file systems that can neither swap two names
//   nor refuse to replace one.
// - QV_COMMAND_AT_FLUSH=COMMAND: the shell runs the command as the run flushes its staged files to disk (its first
//   fsync or syncfs), the last step before the moves (what another process does to the folders meanwhile).
// - QV_FAILING_FSYNC=N: the Nth fsync of the record of the moves fails with EIO, flushing nothing: counted from the
//   first file made whose name holds ".journal", past the flush of the staged files before it.
// - QV_FAILING_STAGED_FSYNC=N: the same for the Nth fsync before that, of the staged files and their folders.
// - QV_READ_ONLY_AT_MOVE=N: the file system goes read-only as the Nth move begins, as ext4 mounted with
//   errors=remount-ro does on an I/O error: that move and every later rename, link, removal, new folder and flush fail
//   with EROFS.
// - QV_WHOLE_SECONDS=1: the times that fstat and fstatat give are whole seconds, and FS_IOC_GETVERSION gives no
//   generation number, as on a file system that keeps neither (ext4 made with 128-byte inodes keeps no nanoseconds).
// - QV_WHOLE_SECONDS=2: whole seconds, with the generation number the file system gives.
// - QV_TIME_STEP=SECONDS: with QV_WHOLE_SECONDS, the times are whole multiples of SECONDS: what a test does within
//   them looks done within one second, however slow the machine.
// - QV_FOLDERS_STAMPED_EARLIER=NS: fstat and fstatat give each folder's change time NS nanoseconds before its own,
//   as a rename leaves it where the kernel stamps the folders first and the file after with a later time in the same
//   call (a finer stamp, Linux 6.13 and later, or a tick of the clock between the two): every file a move lands then
//   shows a change after the folders' last one.
// - QV_INODE_AS=REAL:SHOWN: fstat and fstatat give the inode number SHOWN for the file whose number is REAL, as a file
//   system does that gives a file made anew the number of one removed.
// - QV_PROTECTED_SYMLINKS=N: /proc/sys/fs/protected_symlinks reads N, as on a machine set so.
// - QV_COMMAND_AT_OPEN=NAME:COMMAND: the shell runs the command as the process first opens a file named NAME (open,
//   open64, fopen, fopen64): a run's input, which it reads after its checks, so the command acts while the run works.
//   The command runs without this setting, so that what it opens starts no command of its own.
// - QV_COMMAND_AT_LOCK=N:COMMAND: the shell runs the command as the Nth call on a name of the folder's lock begins (a
//   name that begins ".qvhost.lock": fstatat, openat, linkat, renameat, renameat2, unlinkat): what another run does
//   between two steps of taking or making the lock. Several, one a line.
// - QV_COMMAND_AFTER_LOCK=N:COMMAND: the same as the Nth call on a name of the folder's lock has ended (what another
//   run does between a call and the next, such as giving up the lock a run has just opened). Several, one a line; the
//   commands run without this setting, so that their own calls on the lock's names start none.
// - QV_NO_TMPFILE=1: an openat that makes a file without a name (O_TMPFILE) fails with EOPNOTSUPP, as on NFS and some
//   FUSE file systems.
// - QV_COMMAND_AT_READ=NAME:BYTE:COMMAND: the shell runs the command as the process first reads byte BYTE of a file
//   named NAME (by read, pread or fread, or a mapping that holds it), before that read: what another process does to
//   a file while a run reads it (cuts it short, writes other bytes into it). The command runs without this setting.
// - Always: every dlopen goes through this library, as it goes through a sanitizer's runtime, so that a library named
//   without its path is looked up by this library's run path, not by that of the code that asked for it.
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <string>

#include <dlfcn.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <stdarg.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
	std::atomic<int> g_moves{0};
	std::atomic<int> g_records{0};
	std::atomic<int> g_removals{0};
	std::atomic<int> g_fsyncs{0}, g_stagedFsyncs{0};
	std::atomic<bool> g_recording{false}; ///< a journal of the moves was made (QV_FAILING_FSYNC)
	std::atomic<int> g_takes{0};
	std::atomic<int> g_stagingRenames{0};
	std::atomic<int> g_madeFolders{0};
	std::atomic<int> g_madeOtherFolders{0};
	std::atomic<bool> g_readOnly{false};
	std::atomic<int> g_calls{0};
	std::atomic<int> g_lockCalls{0};
	std::atomic<int> g_lockCallsEnded{0};

	/// Whether the file system has gone read-only (QV_READ_ONLY_AT_MOVE); then errno is EROFS.
	bool readOnly()
	{
		if (!g_readOnly)
			return false;
		errno = EROFS;
		return true;
	}

	int wholeSeconds()
	{
		const char* value = std::getenv("QV_WHOLE_SECONDS");
		return value ? std::atoi(value) : 0;
	}

	template <typename Info> int coarse(int result, Info* info)
	{
		unsigned long long real = 0, shown = 0;
		const char* inode = std::getenv("QV_INODE_AS");
		if (result == 0 && info && inode && std::sscanf(inode, "%llu:%llu", &real, &shown) == 2 && info->st_ino == real)
			info->st_ino = shown;
		const char* earlier = std::getenv("QV_FOLDERS_STAMPED_EARLIER");
		if (result == 0 && info && earlier && S_ISDIR(info->st_mode))
		{
			const long long at = (long long)info->st_ctim.tv_sec * 1000000000LL + info->st_ctim.tv_nsec - std::atoll(earlier);
			info->st_ctim.tv_sec = time_t(at / 1000000000LL);
			info->st_ctim.tv_nsec = long(at % 1000000000LL);
		}
		if (result == 0 && info && wholeSeconds() > 0)
		{
			const char* step = std::getenv("QV_TIME_STEP");
			const long seconds = step && std::atol(step) > 0 ? std::atol(step) : 1;
			for (struct timespec* t : {&info->st_mtim, &info->st_ctim, &info->st_atim})
			{
				t->tv_sec -= t->tv_sec % seconds;
				t->tv_nsec = 0;
			}
		}
		return result;
	}

	template <typename Function> Function next(const char* name)
	{
		return reinterpret_cast<Function>(::dlsym(RTLD_NEXT, name));
	}

	/// Sends the signal of the variable ("N:SIGNAL") when the count is its N.
	void signalAt(const char* variable, int count)
	{
		const char* value = std::getenv(variable);
		int at = 0, signal = 0;
		if (value && std::sscanf(value, "%d:%d", &at, &signal) == 2 && at == count)
			std::raise(signal);
	}

	/// One more call that changes a folder, a mode, or what is on disk (QV_SIGNAL_AT_CALL).
	void counted()
	{
		const char* value = std::getenv("QV_SIGNAL_AT_CALL");
		if (value && *value && g_moves > 0 && g_madeFolders == 0)
			signalAt("QV_SIGNAL_AT_CALL", ++g_calls);
	}

	/// Runs the command of the variable's line for the count ("N:COMMAND", one a line), if there is one, after the
	/// shell line `before`.
	void commandAt(const char* variable, int count, const std::string& before = {})
	{
		const char* value = std::getenv(variable);
		for (const char* line = value; line && *line;)
		{
			const char* end = std::strchr(line, '\n');
			const std::string text(line, end ? size_t(end - line) : std::strlen(line));
			const size_t colon = text.find(':');
			if (colon != std::string::npos && std::atoi(text.c_str()) == count)
				(void)std::system((before + text.substr(colon + 1)).c_str());
			line = end ? end + 1 : nullptr;
		}
	}

	/// Whether the path's last name is one of the folder's lock (it begins ".qvhost.lock").
	bool isLockName(const char* path)
	{
		const char* slash = path ? std::strrchr(path, '/') : nullptr;
		return path && std::strncmp(slash ? slash + 1 : path, ".qvhost.lock", 12) == 0;
	}

	/// One more call on a name of the folder's lock (QV_COMMAND_AT_LOCK).
	void lockCall(const char* path)
	{
		const char* value = std::getenv("QV_COMMAND_AT_LOCK");
		if (value && *value && isLockName(path))
			commandAt("QV_COMMAND_AT_LOCK", ++g_lockCalls);
	}

	/// The result of a call on the path, once the command of QV_COMMAND_AFTER_LOCK for it has run where the path is a
	/// name of the folder's lock; errno as the call left it.
	template <typename Result> Result afterLockCall(const char* path, Result result)
	{
		const char* value = std::getenv("QV_COMMAND_AFTER_LOCK");
		if (value && *value && isLockName(path))
		{
			const int error = errno;
			commandAt("QV_COMMAND_AFTER_LOCK", ++g_lockCallsEnded, "unset QV_COMMAND_AFTER_LOCK; ");
			errno = error;
		}
		return result;
	}

	/// Whether an openat with the flags fails as where no file without a name can be made (QV_NO_TMPFILE); then
	/// errno is EOPNOTSUPP.
	bool noTmpfile(int flags)
	{
		const char* value = std::getenv("QV_NO_TMPFILE");
		if (!value || !*value || (flags & O_TMPFILE) != O_TMPFILE)
			return false;
		errno = EOPNOTSUPP;
		return true;
	}

	/// Whether the path names a staging folder (its last name one staging folders take: ".qvhost-" and six more).
	bool isStagingFolder(const std::string& path)
	{
		const size_t slash = path.rfind('/');
		const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
		return name.size() == 14 && name.compare(0, 8, ".qvhost-") == 0 && name.find('.', 1) == std::string::npos;
	}

	/// The path of a name given relative to a folder's descriptor, as the process' table of descriptors shows it.
	std::string pathOf(int folder, const char* name)
	{
		if (folder == AT_FDCWD || name[0] == '/')
			return name;
		char target[4096];
		const std::string link = "/proc/self/fd/" + std::to_string(folder);
		const ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
		return (n > 0 ? std::string(target, size_t(n)) : link) + "/" + name;
	}

	/// The error a rename fails with instead of running, or 0.
	int before(int fromFolder, const char* fromName, int toFolder, const char* toName)
	{
		const std::string fromPath = pathOf(fromFolder, fromName), toPath = pathOf(toFolder, toName);
		const char* from = fromPath.c_str();
		const char* to = toPath.c_str();
		auto endsWith = [&](const char* end) { return toPath.size() >= std::strlen(end) && toPath.compare(toPath.size() - std::strlen(end), std::string::npos, end) == 0; };
		const bool isMove = std::strstr(from, ".qvhost-") && !std::strstr(to, ".qvhost-");
		lockCall(toName);
		const int move = isMove ? ++g_moves : 0;
		counted();
		if (endsWith(".journal") || endsWith(".undo"))
			signalAt("QV_SIGNAL_AT_RECORD", ++g_records);
		if (!std::strstr(from, ".qvhost-") && std::strstr(to, ".qvhost-"))
			commandAt("QV_COMMAND_AT_TAKE", ++g_takes);
		if (isStagingFolder(fromPath) && isStagingFolder(toPath))
			commandAt("QV_COMMAND_AT_STAGING_RENAME", ++g_stagingRenames);
		if (!isMove)
			return 0;
		signalAt("QV_SIGNAL_AT_MOVE", move);
		const char* readOnlyAt = std::getenv("QV_READ_ONLY_AT_MOVE");
		if (readOnlyAt && std::atoi(readOnlyAt) == move)
			g_readOnly = true;
		if (g_readOnly)
			return EROFS;
		// A run that moves its files slowly (a loaded machine, a slow disk): a racing process meets its moves.
		if (const char* pause = std::getenv("QV_PAUSE_AT_MOVE_MS"))
			::usleep(useconds_t(std::atoi(pause)) * 1000);
		commandAt("QV_COMMAND_AT_MOVE", move);
		const char* failing = std::getenv("QV_FAILING_RENAME");
		const char* name = std::strrchr(to, '/');
		name = name ? name + 1 : to;
		return failing && *failing && std::strcmp(name, failing) == 0 ? EIO : 0;
	}
} // namespace

namespace
{
	/// A descriptor that reads the setting QV_PROTECTED_SYMLINKS gives, for the path of that setting; -1 (errno 0)
	/// for any other, or without it.
	int protectedSymlinks(const char* path)
	{
		const char* value = std::getenv("QV_PROTECTED_SYMLINKS");
		errno = 0;
		if (!value || !path || std::strcmp(path, "/proc/sys/fs/protected_symlinks") != 0)
			return -1;
		const int fd = ::memfd_create("protected_symlinks", MFD_CLOEXEC);
		const std::string text = std::string(value) + "\n";
		if (fd >= 0 && (::write(fd, text.data(), text.size()) != ssize_t(text.size()) || ::lseek(fd, 0, SEEK_SET) != 0))
		{
			::close(fd);
			return -1;
		}
		return fd;
	}

	mode_t modeOf(int flags, va_list list)
	{
		return (flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE ? mode_t(va_arg(list, int)) : 0;
	}

	std::atomic<bool> g_openedOnce{false};

	/// Runs the command of QV_COMMAND_AT_OPEN as the first file of its name is opened.
	void commandAtOpen(const char* path)
	{
		const char* value = std::getenv("QV_COMMAND_AT_OPEN");
		const char* colon = value ? std::strchr(value, ':') : nullptr;
		if (!colon || !path || g_openedOnce)
			return;
		const char* slash = std::strrchr(path, '/');
		const std::string name(value, size_t(colon - value));
		if (name != (slash ? slash + 1 : path) || g_openedOnce.exchange(true))
			return;
		(void)std::system(("unset QV_COMMAND_AT_OPEN; " + std::string(colon + 1)).c_str());
	}

	std::atomic<bool> g_readOnce{false};

	/// Runs the command of QV_COMMAND_AT_READ as the bytes [from, from + size) of the file the descriptor holds are
	/// read, where they hold its byte and the file has its name.
	void commandAtRead(int fd, long long from, size_t size)
	{
		const char* value = std::getenv("QV_COMMAND_AT_READ");
		const char* colon = value ? std::strchr(value, ':') : nullptr;
		const char* command = colon ? std::strchr(colon + 1, ':') : nullptr;
		const unsigned long long byte = command ? std::strtoull(colon + 1, nullptr, 10) : 0;
		if (!command || g_readOnce || fd < 0 || from < 0 || (unsigned long long)from > byte || (unsigned long long)from + size <= byte)
			return;
		char target[4096];
		const std::string link = "/proc/self/fd/" + std::to_string(fd);
		const ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
		const std::string path(target, size_t(n > 0 ? n : 0));
		if (path.substr(path.rfind('/') + 1) != std::string(value, size_t(colon - value)) || g_readOnce.exchange(true))
			return;
		(void)std::system(("unset QV_COMMAND_AT_READ; " + std::string(command + 1)).c_str());
	}

	/// commandAtRead of a stream's read of `count` items of `size` bytes from where it stands.
	void commandAtStreamRead(FILE* stream, size_t size, size_t count)
	{
		if (std::getenv("QV_COMMAND_AT_READ"))
			commandAtRead(::fileno(stream), (long long)::ftello(stream), size * count);
	}

	/// Where a read of the descriptor starts: its offset.
	long long offsetOf(int fd)
	{
		return std::getenv("QV_COMMAND_AT_READ") ? (long long)::lseek(fd, 0, SEEK_CUR) : -1;
	}

	template <typename Open> int openOrSetting(const char* name, const char* path, int flags, mode_t mode)
	{
		commandAtOpen(path);
		const int setting = protectedSymlinks(path);
		return setting >= 0 ? setting : next<Open>(name)(path, flags, mode);
	}
} // namespace

// The same for open and open64, which a build may call for it.
#define QV_OPEN(function)                                                                                                                  \
	extern "C" int function(const char* path, int flags, ...)                                                                              \
	{                                                                                                                                      \
		va_list list;                                                                                                                      \
		va_start(list, flags);                                                                                                             \
		const mode_t mode = modeOf(flags, list);                                                                                           \
		va_end(list);                                                                                                                      \
		return openOrSetting<int (*)(const char*, int, ...)>(#function, path, flags, mode);                                                \
	}
QV_OPEN(open)
QV_OPEN(open64)

// Streams of the C++ library open their files through these.
#define QV_FOPEN(function)                                                                                                                 \
	extern "C" FILE* function(const char* path, const char* mode)                                                                          \
	{                                                                                                                                      \
		commandAtOpen(path);                                                                                                               \
		return next<FILE* (*)(const char*, const char*)>(#function)(path, mode);                                                           \
	}
QV_FOPEN(fopen)
QV_FOPEN(fopen64)

// Reads, for QV_COMMAND_AT_READ; the stream readers of the C library read through calls of their own, so fread is
// caught here as well.
extern "C" ssize_t read(int fd, void* buffer, size_t size)
{
	static const auto real = next<ssize_t (*)(int, void*, size_t)>("read");
	commandAtRead(fd, offsetOf(fd), size);
	return real(fd, buffer, size);
}

#define QV_PREAD(function, Offset)                                                                                                         \
	extern "C" ssize_t function(int fd, void* buffer, size_t size, Offset offset)                                                          \
	{                                                                                                                                      \
		static const auto real = next<ssize_t (*)(int, void*, size_t, Offset)>(#function);                                                 \
		commandAtRead(fd, (long long)offset, size);                                                                                        \
		return real(fd, buffer, size, offset);                                                                                             \
	}
QV_PREAD(pread, off_t)
QV_PREAD(pread64, off64_t)

#define QV_FREAD(function)                                                                                                                 \
	extern "C" size_t function(void* buffer, size_t size, size_t count, FILE* stream)                                                      \
	{                                                                                                                                      \
		static const auto real = next<size_t (*)(void*, size_t, size_t, FILE*)>(#function);                                                \
		commandAtStreamRead(stream, size, count);                                                                                          \
		return real(buffer, size, count, stream);                                                                                          \
	}
QV_FREAD(fread)
QV_FREAD(fread_unlocked)

#define QV_MMAP(function, Offset)                                                                                                          \
	extern "C" void* function(void* address, size_t length, int protection, int flags, int fd, Offset offset)                              \
	{                                                                                                                                      \
		static const auto real = next<void* (*)(void*, size_t, int, int, int, Offset)>(#function);                                         \
		if (!(flags & MAP_ANONYMOUS))                                                                                                      \
			commandAtRead(fd, (long long)offset, length);                                                                                  \
		return real(address, length, protection, flags, fd, offset);                                                                       \
	}
QV_MMAP(mmap, off_t)
QV_MMAP(mmap64, off64_t)

extern "C" int rename(const char* from, const char* to)
{
	if (readOnly())
		return -1;
	if (const int code = before(AT_FDCWD, from, AT_FDCWD, to))
	{
		errno = code;
		return -1;
	}
	return next<int (*)(const char*, const char*)>("rename")(from, to);
}

extern "C" int renameat(int fromFolder, const char* from, int toFolder, const char* to)
{
	if (readOnly())
		return -1;
	if (const int code = before(fromFolder, from, toFolder, to))
	{
		errno = code;
		return -1;
	}
	return afterLockCall(to, next<int (*)(int, const char*, int, const char*)>("renameat")(fromFolder, from, toFolder, to));
}

extern "C" int renameat2(int fromFolder, const char* from, int toFolder, const char* to, unsigned flags)
{
	const char* noFlags = std::getenv("QV_NO_RENAME_FLAGS");
	if (flags != 0 && noFlags && *noFlags)
	{
		errno = EINVAL;
		return -1;
	}
	if (readOnly())
		return -1;
	if (const int code = before(fromFolder, from, toFolder, to))
	{
		errno = code;
		return -1;
	}
	return afterLockCall(to,
	                     next<int (*)(int, const char*, int, const char*, unsigned)>("renameat2")(fromFolder, from, toFolder, to, flags));
}

namespace
{
	/// QV_COMMAND_AT_FLUSH, once.
	void atFlush()
	{
		static std::atomic<bool> ran{false};
		const char* command = std::getenv("QV_COMMAND_AT_FLUSH");
		if (command && *command && !ran.exchange(true))
			(void)std::system(command);
	}
} // namespace

extern "C" int syncfs(int fd)
{
	atFlush();
	return next<int (*)(int)>("syncfs")(fd);
}

extern "C" int unlinkat(int folder, const char* name, int flags)
{
	counted();
	lockCall(name);
	if (readOnly())
		return -1;
	if (g_moves > 0 && std::strncmp(name, ".qvhost.lock", 12) != 0)
	{
		const int removal = ++g_removals;
		commandAt("QV_COMMAND_AT_REMOVAL", removal);
		signalAt("QV_SIGNAL_AT_REMOVAL", removal);
	}
	return afterLockCall(name, next<int (*)(int, const char*, int)>("unlinkat")(folder, name, flags));
}

extern "C" int linkat(int fromFolder, const char* from, int toFolder, const char* to, int flags)
{
	counted();
	lockCall(to);
	if (readOnly())
		return -1;
	return afterLockCall(to, next<int (*)(int, const char*, int, const char*, int)>("linkat")(fromFolder, from, toFolder, to, flags));
}

extern "C" int mkdirat(int folder, const char* name, mode_t mode)
{
	counted();
	if (readOnly())
		return -1;
	const int result = next<int (*)(int, const char*, mode_t)>("mkdirat")(folder, name, mode);
	if (result == 0 && std::strncmp(name, ".qvhost-", 8) == 0 && std::strlen(name) == 14)
		commandAt("QV_COMMAND_AFTER_MKDIR", ++g_madeFolders);
	else if (result == 0)
		commandAt("QV_COMMAND_AFTER_OTHER_MKDIR", ++g_madeOtherFolders);
	return result;
}

extern "C" int fsync(int fd)
{
	counted();
	if (readOnly())
		return -1;
	atFlush();
	const char* failing = std::getenv(g_recording ? "QV_FAILING_FSYNC" : "QV_FAILING_STAGED_FSYNC");
	if (failing && std::atoi(failing) == ++(g_recording ? g_fsyncs : g_stagedFsyncs))
	{
		errno = EIO;
		return -1;
	}
	return next<int (*)(int)>("fsync")(fd);
}

extern "C" int fstatat(int folder, const char* name, struct stat* info, int flags)
{
	lockCall(name);
	return afterLockCall(name, coarse(next<int (*)(int, const char*, struct stat*, int)>("fstatat")(folder, name, info, flags), info));
}

extern "C" int fstatat64(int folder, const char* name, struct stat64* info, int flags)
{
	lockCall(name);
	return afterLockCall(name, coarse(next<int (*)(int, const char*, struct stat64*, int)>("fstatat64")(folder, name, info, flags), info));
}

extern "C" int fstat(int fd, struct stat* info)
{
	return coarse(next<int (*)(int, struct stat*)>("fstat")(fd, info), info);
}

extern "C" int fstat64(int fd, struct stat64* info)
{
	return coarse(next<int (*)(int, struct stat64*)>("fstat64")(fd, info), info);
}

extern "C" int ioctl(int fd, unsigned long request, ...)
{
	va_list list;
	va_start(list, request);
	void* argument = va_arg(list, void*);
	va_end(list);
	if (request == FS_IOC_GETVERSION && wholeSeconds() == 1)
	{
		errno = ENOTTY;
		return -1;
	}
	return next<int (*)(int, unsigned long, void*)>("ioctl")(fd, request, argument);
}

extern "C" int fchmod(int fd, mode_t mode)
{
	counted();
	return next<int (*)(int, mode_t)>("fchmod")(fd, mode);
}

// The same for openat and openat64, which a build may call for it: only one that may make a file counts.
#define QV_OPENAT(function)                                                                                                                \
	extern "C" int function(int folder, const char* path, int flags, ...)                                                                  \
	{                                                                                                                                      \
		va_list list;                                                                                                                      \
		va_start(list, flags);                                                                                                             \
		const mode_t mode = modeOf(flags, list);                                                                                           \
		va_end(list);                                                                                                                      \
		lockCall(path);                                                                                                                    \
		if (flags & O_CREAT)                                                                                                               \
		{                                                                                                                                  \
			counted();                                                                                                                     \
			if (std::strstr(path, ".journal"))                                                                                             \
				g_recording = true;                                                                                                        \
		}                                                                                                                                  \
		if (noTmpfile(flags))                                                                                                              \
			return -1;                                                                                                                     \
		return afterLockCall(path, next<int (*)(int, const char*, int, ...)>(#function)(folder, path, flags, mode));                       \
	}
QV_OPENAT(openat)
QV_OPENAT(openat64)

extern "C" void* dlopen(const char* file, int flags)
{
	static const auto real = next<void* (*)(const char*, int)>("dlopen");
	void* handle = real(file, flags);
	// Not a tail call, which would leave the caller's return address, and so its run path, to the lookup.
	asm volatile("" : : "r"(handle) : "memory");
	return handle;
}
