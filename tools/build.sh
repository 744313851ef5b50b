#!/usr/bin/env bash
# Configures and builds everything in Release (or the type given in
# ORVEL_BUILD_TYPE) into ORVEL_BUILD_DIR (default: build).
set -euo pipefail
cd "$(dirname "$0")/.."

build_dir="${ORVEL_BUILD_DIR:-build}"
build_type="${ORVEL_BUILD_TYPE:-Release}"

cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE="$build_type" "$@"
cmake --build "$build_dir" --parallel "$(nproc)"
