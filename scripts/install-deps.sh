#!/usr/bin/env bash
# Installs the Debian 12 packages the build, the tests and the benchmarks need.
set -euo pipefail
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends \
  build-essential cmake ninja-build pkg-config \
  libyaml-cpp-dev libzstd-dev zlib1g-dev libdeflate-dev libfmt-dev nlohmann-json3-dev libeigen3-dev \
  qtbase5-dev qtbase5-dev-tools \
  libpcg-cpp-dev libsodium-dev libdcmtk-dev libopenjp2-7-dev libnanoflann-dev \
  libgtest-dev libgmock-dev libbenchmark-dev \
  libegl-dev libegl-mesa0 libgl1-mesa-dri libgl-dev libepoxy-dev \
  libinsighttoolkit5-dev \
  acl python3-nibabel pigz tabix \
  >/dev/null
