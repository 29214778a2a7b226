#!/usr/bin/env bash
# Builds (if needed) and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh
cd build
# OpenMP's default spinning waits collapse when other work shares the machine; passive waits hold up.
export OMP_WAIT_POLICY=${OMP_WAIT_POLICY:-passive}
ctest --output-on-failure -j"$(nproc)"
