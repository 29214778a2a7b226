#pragma once

// Hot loops are compiled for AVX2 (popcount loops for POPCNT) as well and the variant is picked when the library
// loads; the arithmetic is the same either way. Only GCC builds without ThreadSanitizer do this: the loader runs the
// picker before any sanitizer runtime is ready, and the instrumentation of fuzzing and ThreadSanitizer builds crashes.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__) && !defined(__SANITIZE_THREAD__)
#define QV_TARGET_CLONES __attribute__((target_clones("avx2", "default")))
// For loops bound by the number of double-precision elements per instruction, AVX-512 as well.
#define QV_WIDE_TARGET_CLONES __attribute__((target_clones("avx512f", "avx2", "default")))
#define QV_POPCOUNT_CLONES __attribute__((target_clones("popcnt", "default")))
#else
#define QV_TARGET_CLONES
#define QV_WIDE_TARGET_CLONES
#define QV_POPCOUNT_CLONES
#endif
