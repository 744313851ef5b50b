#!/usr/bin/env bash
# Builds what is missing, the tests and benchmarks included, and runs every
# test (unit, processor, tool and host tests).
set -euo pipefail
cd "$(dirname "$0")/.."

tools/install-deps.sh
tools/build.sh
ctest --test-dir "${ORVEL_BUILD_DIR:-build}" --output-on-failure --parallel "$(nproc)"
