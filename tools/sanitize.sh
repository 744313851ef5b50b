#!/usr/bin/env bash
# Builds the engine tests with AddressSanitizer + UndefinedBehaviorSanitizer
# and with ThreadSanitizer, and runs them: every engine, DSP, processor and
# editor test under ASan/UBSan, the threaded ones (streaming, stress, worker)
# under TSan.
# Usage: tools/sanitize.sh [asan|tsan|all]
set -euo pipefail
cd "$(dirname "$0")/.."

which="${1:-all}"
jobs="$(nproc)"

# The processor keeps a settings file and finds the user's instrument
# library: tests get configuration and data folders of their own.
with_test_config() {
    local config
    config="$(mktemp -d)"
    XDG_CONFIG_HOME="$config" XDG_DATA_HOME="$config" HOME="$config" "$@"
    local status=$?
    rm -rf "$config"
    return $status
}

if [ "$which" = asan ] || [ "$which" = all ]; then
    cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORVEL_ASAN=ON -DORVEL_BUILD_BENCHMARKS=OFF
    cmake --build build-asan --parallel "$jobs" --target orvel_engine_tests orvel_dsp_tests orvel_plugin_tests orvel_editor_tests
    export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
    export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
    build-asan/tests/orvel_engine_tests
    build-asan/tests/dsp/orvel_dsp_tests
    with_test_config build-asan/tests/orvel_plugin_tests
    with_test_config build-asan/tests/orvel_editor_tests
fi

if [ "$which" = tsan ] || [ "$which" = all ]; then
    cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORVEL_TSAN=ON -DORVEL_BUILD_BENCHMARKS=OFF
    cmake --build build-tsan --parallel "$jobs" --target orvel_engine_tests orvel_plugin_tests
    export TSAN_OPTIONS=halt_on_error=1
    build-tsan/tests/orvel_engine_tests --gtest_filter='*Stress*:MStreaming*:MEngine*:MRender.every*'
    # Loads, restores and the library on the loader thread against rendering.
    with_test_config build-tsan/tests/orvel_plugin_tests --gtest_filter='Library*:State*:Realtime*:MissingSamples*:LoadSafety*:CMessageThreadCall*:Editor*'
fi
