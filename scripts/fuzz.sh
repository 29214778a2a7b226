#!/usr/bin/env bash
# Builds the fuzz targets of tests/fuzz with clang and libFuzzer into build-fuzz/ and runs each in turn for
# SECONDS seconds (default 180), starting from the committed seeds. New inputs go to build-fuzz/corpus/<target>,
# crashing ones to build-fuzz/artifacts/. Usage: scripts/fuzz.sh [SECONDS] [TARGET...]; named targets are all that
# is built. JOBS sets the number of parallel build jobs (default 4).
set -euo pipefail
cd "$(dirname "$0")/.."
if ! command -v clang++ >/dev/null; then
  echo "the fuzz build needs clang, libFuzzer and clang's OpenMP: apt-get install clang libclang-rt-dev libomp-dev" >&2
  exit 1
fi
seconds=${1:-180}
shift || true
cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DQUORVANE_FUZZ=ON -DQUORVANE_BUILD_TESTS=OFF -DQUORVANE_BUILD_BENCH=OFF >/dev/null
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  cmake --build build-fuzz -j"${JOBS:-4}"
  # fuzz_hang_check hangs on purpose: it is the test that a hanging input ends a run.
  for t in build-fuzz/bin/fuzz_*; do
    if [ "$(basename "$t")" != fuzz_hang_check ]; then targets+=("$(basename "$t")"); fi
  done
else
  cmake --build build-fuzz -j"${JOBS:-4}" --target "${targets[@]}"
fi
mkdir -p build-fuzz/artifacts
for name in "${targets[@]}"; do
  mkdir -p "build-fuzz/corpus/$name"
  options=(-max_total_time="$seconds" -timeout=20 -artifact_prefix="build-fuzz/artifacts/$name-")
  if [ -f "tests/fuzz/dict/$name.dict" ]; then options+=(-dict="tests/fuzz/dict/$name.dict"); fi
  # A target's own libFuzzer options, one a line (ITK's NIfTI and NRRD libraries leak on their error paths).
  # libFuzzer's -detect_leaks=0 leaves the runtime's own check at exit on, which would end the script there.
  leaks=1
  if [ -f "tests/fuzz/options/$name" ]; then
    while read -r option; do
      options+=("$option")
      if [ "$option" = -detect_leaks=0 ]; then leaks=0; fi
    done <"tests/fuzz/options/$name"
  fi
  echo "== $name ($seconds s)"
  ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=$leaks" QT_QPA_PLATFORM=offscreen \
    "build-fuzz/bin/$name" "${options[@]}" "build-fuzz/corpus/$name" "tests/fuzz/corpus/$name"
done
