#!/usr/bin/env bash
# Configures and builds in Release (or the type given in ORVEL_BUILD_TYPE)
# into ORVEL_BUILD_DIR (default: build).
# Usage: tools/build.sh [--product] [CMAKE_ARGUMENTS...]
#   --product   only what users run: the plug-ins, the tools and the demo
#               (no tests, no benchmarks); without it everything is built.
set -euo pipefail
cd "$(dirname "$0")/.."

build_dir="${ORVEL_BUILD_DIR:-build}"
build_type="${ORVEL_BUILD_TYPE:-Release}"

# Said every time: the build folder remembers the last choice.
everything=ON
if [ "${1:-}" = --product ]; then
    everything=OFF
    shift
fi

cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE="$build_type" \
    -DORVEL_BUILD_TESTS="$everything" -DORVEL_BUILD_BENCHMARKS="$everything" "$@"
cmake --build "$build_dir" --parallel "$(nproc)"
