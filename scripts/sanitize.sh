#!/usr/bin/env bash
# Sanitized builds, each in its own build folder. Usage: scripts/sanitize.sh [address|thread] [--compiler gcc|clang]
#   address (default): AddressSanitizer and UndefinedBehaviorSanitizer into build-asan/; runs every test.
#   thread:            ThreadSanitizer into build-tsan-clang/; builds every test program that starts threads (core,
#                      imaging, image math, streams, GL and the plug-in) and runs their tests with four OpenMP threads.
# Address builds use GCC by default, thread builds clang (with LLVM's OpenMP runtime); --compiler picks the other,
# into build-asan-clang/ or build-tsan/. JOBS sets the number of parallel build jobs and tests (default 3). Missing
# compilers and runtimes are installed with apt-get when run as root, and named otherwise.
set -euo pipefail
cd "$(dirname "$0")/.."

usage() { echo "usage: $0 [address|thread] [--compiler gcc|clang]" >&2; exit 2; }
mode=address
compiler=
while [ $# -gt 0 ]; do
  case "$1" in
    address | thread) mode=$1 ;;
    --compiler) [ $# -ge 2 ] || usage; compiler=$2; shift ;;
    --compiler=*) compiler=${1#--compiler=} ;;
    *) usage ;;
  esac
  shift
done
if [ -z "$compiler" ]; then
  if [ "$mode" = thread ]; then compiler=clang; else compiler=gcc; fi
fi

case "$mode" in
  address) folder=build-asan sanitize=ON ;;
  thread) folder=build-tsan sanitize=thread ;;
esac
case "$compiler" in
  gcc) cc=gcc cxx=g++ ;;
  clang) cc=clang cxx=clang++ ;;
  *) usage ;;
esac
# The folder names what differs from the default for its mode.
if [ "$mode" = address ] && [ "$compiler" = clang ]; then folder=build-asan-clang; fi
if [ "$mode" = thread ] && [ "$compiler" = clang ]; then folder=build-tsan-clang; fi

need() { # need PACKAGES... -- what the build lacks; installs it as root, names it otherwise.
  if [ "$(id -u)" -eq 0 ] && command -v apt-get >/dev/null; then
    echo "installing $* for the $compiler $mode build" >&2
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "$@" >/dev/null
  else
    echo "the $compiler $mode build needs: apt-get install $*" >&2
    exit 1
  fi
}
# clang's -fopenmp links LLVM's runtime (libomp-dev); its ThreadSanitizer support is the Archer tool beside it.
archer() { echo "$(dirname "$(realpath "$(command -v clang++)")")/../lib/libarcher.so"; }
if [ "$compiler" = clang ]; then
  if ! command -v clang++ >/dev/null || [ ! -e "$(clang++ -print-resource-dir)/include/omp.h" ] ||
    [ ! -e "$(archer)" ]; then
    need clang libomp-dev
  fi
elif ! command -v "$cxx" >/dev/null; then
  need g++
fi
jobs=${JOBS:-3}

cmake -S . -B "$folder" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_C_COMPILER="$cc" -DCMAKE_CXX_COMPILER="$cxx" \
  -DQUORVANE_SANITIZE="$sanitize" -DQUORVANE_BUILD_BENCH=OFF >/dev/null
export OMP_WAIT_POLICY=${OMP_WAIT_POLICY:-passive}
if [ "$mode" = address ]; then
  cmake --build "$folder" -j"$jobs"
  cd "$folder" && ctest -j"$jobs" --output-on-failure
  exit
fi

# Every test program that starts threads: the pools and loaders of core and plug-in, the files' and staging tests, the
# imaging readers, the image-math assignments that run frames on the shared pool, the stream's worker thread, a GL
# context per thread.
programs=(test_host_core test_host_files test_host_imaging test_host_imagemath test_host_stream test_host_gl test_ml)
cmake --build "$folder" -j"$jobs" --target "${programs[@]}"
only_programs="^($(IFS='|'; echo "${programs[*]}"))\$"
if [ "$compiler" = clang ]; then
  # Archer tells ThreadSanitizer about LLVM's OpenMP barriers, locks and tasks, so parallel regions are checked like
  # the threads of our own code; the runtime's own uninstrumented accesses are left out, as Archer asks.
  OMP_TOOL_LIBRARIES=$(realpath "$(archer)")
  export OMP_TOOL_LIBRARIES
  export TSAN_OPTIONS="ignore_noninstrumented_modules=1${TSAN_OPTIONS:+ $TSAN_OPTIONS}"
  export OMP_NUM_THREADS=${OMP_NUM_THREADS:-4}
  root=$PWD
  cd "$folder" && ctest -j"$jobs" --output-on-failure -L "$only_programs"
  # ITK's image readers are libraries without instrumentation too, and one of them keeps state of its own (ITK's
  # NIfTI reader, a static string): the fields of an item read at once are checked again with what those libraries
  # do seen as well, only the OpenMP runtime's own locks left out (tsan-openmp.supp).
  TSAN_OPTIONS="ignore_noninstrumented_modules=0 suppressions=$root/tests/sanitizers/tsan-openmp.supp" \
    ctest -j"$jobs" --output-on-failure -R '^ItkImageFilesAtOnce\.'
else
  # GCC's OpenMP runtime is not instrumented, so ThreadSanitizer cannot see its barriers and would report every
  # parallel loop; one OpenMP thread leaves the threads of our own code (pools, loaders, workers) to be checked.
  export OMP_NUM_THREADS=1
  # ITK's filters run on ITK's own thread pool, built without instrumentation too: its hand-overs are as unseen as
  # OpenMP's, and a test that smooths or resamples through ITK would be reported for them. ITK reads its thread count
  # from this variable; on one thread it runs a filter on the calling thread.
  export ITK_GLOBAL_DEFAULT_NUMBER_OF_THREADS=1
  # Mesa's software rasteriser draws on threads of its own, without instrumentation as well; with none it draws on
  # the thread that owns the context, which is what the GL tests check.
  export LP_NUM_THREADS=0
  # A use-after-free of our own that ThreadSanitizer must report (its test passes only then), against suppressions
  # that would hide it.
  cmake --build "$folder" -j"$jobs" --target qv_exception_use_after_free
  cd "$folder"
  # The stream and GL programs start no thread that the settings above leave unseen: all of their tests.
  ctest -j"$jobs" --output-on-failure -L '^(test_host_stream|test_host_gl)$'
  # Of the others, the tests of our own threads (image sets assigned frame by frame on the shared pool among them);
  # the rest spend their threads in OpenMP loops, and some set OpenMP's thread count themselves, past the one above.
  ctest -j"$jobs" --output-on-failure -R \
    '^(SanitizerSeesOurOwnFaults|ThreadPool|ParallelForEach|Signal|LogTest|Progress|PixelMemoryPool|Singleton|[A-Za-z]*DataLoader(Test)?|DatasetTest|DiskCacheTest|ItemFilterPredicates|PipelineTest|RandomOperationsPipeline|ImageMathSetAssignment|ImageMathRuntime)\.'
fi
