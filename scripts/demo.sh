#!/usr/bin/env bash
# Installs the dependencies, builds, and runs the command-line host on the bundled example.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
bash scripts/build.sh
./build/bin/qvhost info
