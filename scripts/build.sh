#!/usr/bin/env bash
# Configures and builds into ./build (Release, Ninja): every target, or only the targets named. One job a core, but
# no more than the memory holds: a batch of the plug-in's sources takes up to about 2 GB to compile. JOBS overrides.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUORVANE_BUILD_BENCH=${QUORVANE_BUILD_BENCH:-OFF} >/dev/null
jobs=$(nproc)
available=$(awk '/^MemAvailable:/ { print int($2 / (2048 * 1024)) }' /proc/meminfo 2>/dev/null || echo "$jobs")
if [ -n "$available" ] && [ "$available" -lt "$jobs" ]; then jobs=$((available > 0 ? available : 1)); fi
jobs=${JOBS:-$jobs}
if [ $# -gt 0 ]; then
  cmake --build build -j"$jobs" --target "$@"
else
  cmake --build build -j"$jobs"
fi
