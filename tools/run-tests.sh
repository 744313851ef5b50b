#!/usr/bin/env bash
# Builds what is missing, the tests and benchmarks included, and runs every
# test (unit, processor, tool and host tests).
set -euo pipefail
cd "$(dirname "$0")/.."

tools/install-deps.sh

# Tests that need a display skip without one; CI must run them.
if [ "${CI:-}" = true ]; then
    for tool in xvfb-run xprop; do
        command -v "$tool" > /dev/null || { echo "CI needs $tool for the window tests"; exit 1; }
    done
fi

tools/build.sh
ctest --test-dir "${ORVEL_BUILD_DIR:-build}" --output-on-failure --parallel "$(nproc)"
