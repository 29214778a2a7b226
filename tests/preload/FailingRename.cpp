// Loaded into qvhost with LD_PRELOAD by tests that need the moves into place to go wrong at a chosen moment, which no
// file system here does on demand. A move is a rename of a staged file (one in a ".qvhost-" folder) onto a name
// outside staging, whether named by path or relative to a folder's descriptor; everything not asked for below is the
// system's.
// - QV_FAILING_RENAME=NAME: a move onto NAME fails with EIO.
// - QV_SIGNAL_AT_MOVE=N:SIGNAL: the process sends itself the signal as its Nth move begins (a signal it survives
//   lets the move run).
// - QV_COMMAND_AT_MOVE=N:COMMAND: the shell runs the command as the Nth move begins (what another process does to
//   the folders between the last check of a target and its move).
// - QV_SIGNAL_AT_RECORD=N:SIGNAL: the same as the Nth journal of the moves gets its name (a rename onto a name
//   ending in ".journal" or ".undo": one written, or turned round).
// - QV_SIGNAL_AT_REMOVAL=N:SIGNAL: the same at the Nth removal of a name (unlinkat) once the moves began: the
//   clean-up of a run whose set is in place.
// - QV_NO_RENAME_FLAGS=1: renameat2 with flags fails with EINVAL, as on file systems that can neither swap two names
//   nor refuse to replace one.
// - QV_COMMAND_AT_FLUSH=COMMAND: the shell runs the command as the run flushes its staged files to disk, the last step
//   before the moves (what another process does to the folders meanwhile).
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <string>

#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

namespace
{
	std::atomic<int> g_moves{0};
	std::atomic<int> g_records{0};
	std::atomic<int> g_removals{0};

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
		if (endsWith(".journal") || endsWith(".undo"))
			signalAt("QV_SIGNAL_AT_RECORD", ++g_records);
		if (!std::strstr(from, ".qvhost-") || std::strstr(to, ".qvhost-"))
			return 0;
		const int move = ++g_moves;
		signalAt("QV_SIGNAL_AT_MOVE", move);
		if (const char* command = std::getenv("QV_COMMAND_AT_MOVE"); command && std::atoi(command) == move && std::strchr(command, ':'))
			(void)std::system(std::strchr(command, ':') + 1);
		const char* failing = std::getenv("QV_FAILING_RENAME");
		const char* name = std::strrchr(to, '/');
		name = name ? name + 1 : to;
		return failing && *failing && std::strcmp(name, failing) == 0 ? EIO : 0;
	}
} // namespace

extern "C" int rename(const char* from, const char* to)
{
	if (const int code = before(AT_FDCWD, from, AT_FDCWD, to))
	{
		errno = code;
		return -1;
	}
	return next<int (*)(const char*, const char*)>("rename")(from, to);
}

extern "C" int renameat(int fromFolder, const char* from, int toFolder, const char* to)
{
	if (const int code = before(fromFolder, from, toFolder, to))
	{
		errno = code;
		return -1;
	}
	return next<int (*)(int, const char*, int, const char*)>("renameat")(fromFolder, from, toFolder, to);
}

extern "C" int renameat2(int fromFolder, const char* from, int toFolder, const char* to, unsigned flags)
{
	const char* noFlags = std::getenv("QV_NO_RENAME_FLAGS");
	if (flags != 0 && noFlags && *noFlags)
	{
		errno = EINVAL;
		return -1;
	}
	if (const int code = before(fromFolder, from, toFolder, to))
	{
		errno = code;
		return -1;
	}
	return next<int (*)(int, const char*, int, const char*, unsigned)>("renameat2")(fromFolder, from, toFolder, to, flags);
}

extern "C" int syncfs(int fd)
{
	static std::atomic<bool> ran{false};
	const char* command = std::getenv("QV_COMMAND_AT_FLUSH");
	if (command && *command && !ran.exchange(true))
		(void)std::system(command);
	return next<int (*)(int)>("syncfs")(fd);
}

extern "C" int unlinkat(int folder, const char* name, int flags)
{
	if (g_moves > 0)
		signalAt("QV_SIGNAL_AT_REMOVAL", ++g_removals);
	return next<int (*)(int, const char*, int)>("unlinkat")(folder, name, flags);
}
