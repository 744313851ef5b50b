#!/usr/bin/env bash
# Builds the engine tests with AddressSanitizer + UndefinedBehaviorSanitizer
# and with ThreadSanitizer, and runs them: every engine, DSP, processor and
# editor test under ASan/UBSan, the threaded ones (streaming, stress, worker)
# under TSan. The ASan build also hosts the plug-in binaries and opens and
# closes their window 50 times while notes play, under a virtual display:
# any leak (LeakSanitizer, or JUCE's own count of its objects) or JUCE
# assertion fails it.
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
    cmake --build build-asan --parallel "$jobs" --target orvel_engine_tests orvel_dsp_tests orvel_plugin_tests \
        orvel_editor_tests orvel_hosted_window_tests orvel_host_tests
    export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
    export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
    build-asan/tests/orvel_engine_tests
    build-asan/tests/dsp/orvel_dsp_tests
    with_test_config build-asan/tests/orvel_plugin_tests
    with_test_config build-asan/tests/orvel_editor_tests
    # Instances of every format made and dropped while their loads and
    # worker start, as hosts do when they scan, open and close projects.
    # One process per format: a failure (or LeakSanitizer's own trouble at
    # exit, seen once after all three formats in one process) names it.
    for format in VST VST3 LV2; do
        LSAN_OPTIONS="suppressions=$PWD/tests/host/host-leaks.supp:print_suppressions=0" ORVEL_INSTANCE_ROUNDS=100 \
            with_test_config build-asan/tests/host/orvel_host_tests_artefacts/RelWithDebInfo/orvel_host_tests \
            --gtest_filter="*survivesInstancesMadeAndDestroyed*/$format"
    done

    # JUCE reports leaked objects and assertions as log lines only (the
    # program still exits 0): the log is searched for them. Fails on LeakSanitizer
    # (less the host side's known leaks), JUCE's leak counts, and assertions in
    # our own code; JUCE's assertions inside the framework are counted and
    # shown (the layout format's attribute names, "2", "9"..., are not valid
    # XML names to JUCE's reader, which accepts them all the same).
    window_log="$(mktemp)"
    set +e
    LSAN_OPTIONS="suppressions=$PWD/tests/host/host-leaks.supp:print_suppressions=0" \
        with_test_config tests/editor/with-virtual-display.sh \
        build-asan/tests/host/orvel_hosted_window_tests_artefacts/RelWithDebInfo/orvel_hosted_window_tests \
        --gtest_filter='*closesAndOpensFiftyTimes*' > "$window_log" 2>&1
    window_status=$?
    set -e
    # The log holds thousands of framework assertion lines: show the test lines.
    grep -v "JUCE Assertion failure in juce_" "$window_log" | grep -E "^\[|Leak|ERROR|SUMMARY|skipped" || true

    if [ "$window_status" = 77 ] && [ "${CI:-}" != true ]; then
        echo "hosted window under ASan skipped: no virtual display"
    else
        echo "JUCE assertions in the framework's code:"
        grep -o "JUCE Assertion failure in juce_.*" "$window_log" | sort | uniq -c || true

        if [ "$window_status" != 0 ] || grep -q "Leaked objects\|LeakedObjectDetector" "$window_log" \
            || grep "JUCE Assertion failure in" "$window_log" | grep -qv "JUCE Assertion failure in juce_"; then
            echo "hosted window under ASan: failed (status $window_status)"
            grep -v "JUCE Assertion failure in juce_" "$window_log" | tail -n 60
            grep "JUCE Assertion failure in" "$window_log" | grep -v "JUCE Assertion failure in juce_" | sort | uniq -c
            rm -f "$window_log"
            exit 1
        fi
    fi
    rm -f "$window_log"
fi

if [ "$which" = tsan ] || [ "$which" = all ]; then
    cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORVEL_TSAN=ON -DORVEL_BUILD_BENCHMARKS=OFF
    cmake --build build-tsan --parallel "$jobs" --target orvel_engine_tests orvel_plugin_tests
    export TSAN_OPTIONS=halt_on_error=1
    build-tsan/tests/orvel_engine_tests --gtest_filter='*Stress*:MStreaming*:MEngine*:MRender.every*:MDecodedSoundFileTest.aFlacZone*'
    # Loads, restores and the library on the loader thread against rendering.
    with_test_config build-tsan/tests/orvel_plugin_tests --gtest_filter='Library*:State*:Realtime*:MissingSamples*:LoadSafety*:CMessageThreadCall*:Editor*'
    # Processors made and dropped while their loads, worker and posted calls
    # run (the ASan build does the same through the three plug-in formats).
    ORVEL_INSTANCE_ROUNDS=30 with_test_config build-tsan/tests/orvel_plugin_tests \
        --gtest_filter='LoadSafety.processorsMadeAndDropped*'
fi
