#!/usr/bin/env bash
# Sanitized builds, each in its own build folder. Usage: scripts/sanitize.sh [address|thread] [--compiler gcc|clang]
#   address (default): AddressSanitizer and UndefinedBehaviorSanitizer into build-asan/; runs every test.
#   thread:            ThreadSanitizer into build-tsan/; builds the core, imaging and plug-in test programs and runs
#                      the tests of the code that runs on threads of its own.
# GCC is the default compiler; clang builds go to build-asan-clang/ or build-tsan-clang/. JOBS sets the number of
# parallel build jobs and tests (default 3).
set -euo pipefail
cd "$(dirname "$0")/.."

usage() { echo "usage: $0 [address|thread] [--compiler gcc|clang]" >&2; exit 2; }
mode=address
compiler=gcc
while [ $# -gt 0 ]; do
  case "$1" in
    address | thread) mode=$1 ;;
    --compiler) [ $# -ge 2 ] || usage; compiler=$2; shift ;;
    --compiler=*) compiler=${1#--compiler=} ;;
    *) usage ;;
  esac
  shift
done

case "$mode" in
  address) folder=build-asan sanitize=ON ;;
  thread) folder=build-tsan sanitize=thread ;;
esac
case "$compiler" in
  gcc) cc=gcc cxx=g++ ;;
  clang) cc=clang cxx=clang++ folder="$folder-clang" ;;
  *) usage ;;
esac
if ! command -v "$cxx" >/dev/null; then
  echo "$cxx is not installed (clang builds need: apt-get install clang libomp-dev)" >&2
  exit 1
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

cmake --build "$folder" -j"$jobs" --target test_host_core test_host_imaging test_ml
# The OpenMP runtime is not instrumented, so ThreadSanitizer cannot see its barriers and would report every parallel
# loop; one OpenMP thread leaves the threads of our own code (pools, loaders, workers) to be checked.
export OMP_NUM_THREADS=1
cd "$folder" && ctest -j"$jobs" --output-on-failure -R \
  '^(ThreadPool|ParallelForEach|Signal|LogTest|Progress|PixelMemoryPool|Singleton|[A-Za-z]*DataLoader(Test)?|DatasetTest|DiskCacheTest|ItemFilterPredicates|PipelineTest)\.'
