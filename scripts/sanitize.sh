#!/usr/bin/env bash
# Builds everything with AddressSanitizer and UndefinedBehaviorSanitizer into build-asan/ and runs every test there.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUORVANE_SANITIZE=ON -DQUORVANE_BUILD_BENCH=OFF >/dev/null
cmake --build build-asan -j"${JOBS:-4}"
cd build-asan && ctest -j"${JOBS:-4}" --output-on-failure
