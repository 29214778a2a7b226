#!/usr/bin/env bash
# Configures and builds into ./build (Release, Ninja, all cores).
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUORVANE_BUILD_BENCH=${QUORVANE_BUILD_BENCH:-OFF} >/dev/null
cmake --build build -j"$(nproc)"
