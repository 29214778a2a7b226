// Loaded into qvhost with LD_PRELOAD by tests that need a move into place to fail midway, which no file system here
// does on demand: rename() fails with EIO when it moves a staged file (one in a ".qvhost-" folder) onto a name outside
// staging equal to $QV_FAILING_RENAME. Every other rename is the system's.
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <dlfcn.h>

extern "C" int rename(const char* from, const char* to)
{
	using Rename = int (*)(const char*, const char*);
	static const Rename system = reinterpret_cast<Rename>(::dlsym(RTLD_NEXT, "rename"));
	const char* failing = std::getenv("QV_FAILING_RENAME");
	const char* name = std::strrchr(to, '/');
	name = name ? name + 1 : to;
	if (failing && *failing && std::strstr(from, ".qvhost-") && !std::strstr(to, ".qvhost-") && std::strcmp(name, failing) == 0)
	{
		errno = EIO;
		return -1;
	}
	return system(from, to);
}
