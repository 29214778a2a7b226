// Run-time options of the sanitizers, built into every program of a sanitized build.
#include "SanitizerExitCode.h"

#define QV_STRINGIFY(x) #x
#define QV_TEXT(x) QV_STRINGIFY(x)
// Every sanitizer ends a program it stopped with the same code of its own.
#define QV_EXIT "exitcode=" QV_TEXT(QV_SANITIZER_EXIT_CODE) ":"
#define QV_SANITIZER_HOOK extern "C" __attribute__((visibility("default"), used)) const char*

// Every plug-in exports the same entry-point names and several are loaded into one process: the one global they all
// define, the descriptor, is suppressed by name (asan.supp); every other global defined twice is reported.
// The runtime does not follow __tls_get_addr: it takes the two words before a dynamic TLS block at a page offset of
// 16 for the block's start and size, as glibc 2.19 laid them out; on today's glibc they are the allocator's own chunk
// header, and the leak check crashes scanning the range they make. The shader compiler's (libLLVM's) block of the
// main thread lands there now and then. The leak check finds those blocks anyway, as allocations of the dynamic linker.
QV_SANITIZER_HOOK __asan_default_options()
{
	return QV_EXIT "detect_leaks=1:check_initialization_order=1:detect_stack_use_after_return=1:detect_odr_violation=2:"
	               "intercept_tls_get_addr=0:suppressions=" QUORVANE_ASAN_SUPPRESSIONS;
}

QV_SANITIZER_HOOK __ubsan_default_options()
{
	return QV_EXIT "print_stacktrace=1:halt_on_error=1:print_suppressions=0:suppressions=" QUORVANE_UBSAN_SUPPRESSIONS;
}

QV_SANITIZER_HOOK __lsan_default_options()
{
	return QV_EXIT "print_suppressions=0:suppressions=" QUORVANE_LSAN_SUPPRESSIONS;
}

// A race fails the test that ran into it (the program exits with the sanitizers' code after reporting it).
QV_SANITIZER_HOOK __tsan_default_options()
{
	return QV_EXIT "second_deadlock_stack=1:print_suppressions=0:suppressions=" QUORVANE_TSAN_SUPPRESSIONS;
}
