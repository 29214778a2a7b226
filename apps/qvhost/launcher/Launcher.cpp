// The qvhost executable: it sets what the libraries read once, as they are loaded, then loads qvhost itself (the
// library beside it) and runs it. GCC's OpenMP runtime reads its wait policy as it is initialised, before any main
// could set it: unless the user chose one, qvhost's threads sleep while they wait rather than spin after each
// parallel loop, taking the cores that its reading threads and other work on the machine need. Loading the rest
// after this costs nothing more than linking it would.
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <dlfcn.h>
#include <unistd.h>

namespace
{
	constexpr const char* kLibrary = "libQuorvaneQvHost.so";
	constexpr const char* kEntry = "quorvaneQvHostMain";

	/// The library beside this executable, by its full path: a name alone would be looked up by the run path of the
	/// object calling dlopen, which is a sanitizer's runtime or any other library that wraps dlopen, not this file.
	/// Read here, as this executable links nothing of ours.
	std::string besideThisExecutable()
	{
		char self[PATH_MAX];
		const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
		if (n <= 0)
			return kLibrary;
		const std::string path(self, size_t(n));
		const size_t slash = path.rfind('/');
		return slash == std::string::npos ? kLibrary : path.substr(0, slash + 1) + kLibrary;
	}
} // namespace

int main(int argc, char** argv)
{
	(void)::setenv("OMP_WAIT_POLICY", "passive", 0);
	void* qvhost = ::dlopen(besideThisExecutable().c_str(), RTLD_NOW | RTLD_GLOBAL);
	if (!qvhost)
	{
		const char* why = ::dlerror();
		std::fprintf(stderr, "qvhost: cannot load %s: %s\n", kLibrary, why ? why : "unknown error");
		return 1;
	}
	using Entry = int (*)(int, char**);
	const auto run = reinterpret_cast<Entry>(::dlsym(qvhost, kEntry));
	if (!run)
	{
		std::fprintf(stderr, "qvhost: %s has no %s\n", kLibrary, kEntry);
		return 1;
	}
	return run(argc, argv);
}
