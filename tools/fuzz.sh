#!/usr/bin/env bash
# Builds the libFuzzer targets (instrument file reader, WAV parser, SFZ
# reader, decoded sample files, SoundFont banks, picture decoder, Scala
# tunings) with clang
# in a build folder of their own, writes their seed corpora with our own
# writers, and runs each target for a while.
# Usage: tools/fuzz.sh [seconds per target, default 30]
# Any crash, leak, hang or sanitizer report fails the script; the input that
# caused it is kept in $ORVEL_FUZZ_BUILD_DIR/fuzz/artifacts (default build-fuzz).
set -euo pipefail
cd "$(dirname "$0")/.."

seconds="${1:-30}"
build_dir="${ORVEL_FUZZ_BUILD_DIR:-build-fuzz}"

cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
    -DORVEL_FUZZ=ON -DORVEL_BUILD_TESTS=OFF -DORVEL_BUILD_BENCHMARKS=OFF > /dev/null
cmake --build "$build_dir" --target orvel_fuzz --parallel "$(nproc)"

work="$build_dir/fuzz"
rm -rf "$work/seeds"
mkdir -p "$work/artifacts"
"$build_dir/tests/fuzz/orvel_fuzz_seeds" "$work/seeds/qrx" "$work/seeds/wave"
"$build_dir/tests/fuzz/orvel_fuzz_picture_seeds" "$work/seeds/picture"
"$build_dir/tests/fuzz/orvel_fuzz_decoded_seeds" "$work/seeds/decoded"
"$build_dir/tests/fuzz/orvel_fuzz_soundfont_seeds" "$work/seeds/soundfont"

export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"

status=0
# SFZ and Scala seeds are small files kept with their targets.
for name in sfz scala; do
    mkdir -p "$work/seeds/$name"
    cp tests/fuzz/seeds/$name/* "$work/seeds/$name/"
done

for name in qrx wave sfz decoded soundfont picture scala; do
    case "$name" in
        qrx) target=orvel_fuzz_qrx_reader ;;
        wave) target=orvel_fuzz_wave_parser ;;
        sfz) target=orvel_fuzz_sfz ;;
        decoded) target=orvel_fuzz_decoded_file ;;
        soundfont) target=orvel_fuzz_soundfont ;;
        picture) target=orvel_fuzz_picture ;;
        scala) target=orvel_fuzz_scala ;;
    esac

    # New inputs go into the first folder; seeds and saved crashes are read.
    corpus="$work/corpus/$name"
    mkdir -p "$corpus"
    inputs=("$corpus" "$work/seeds/$name")
    if [ -d "tests/fuzz/regressions/$name" ]; then
        inputs+=("tests/fuzz/regressions/$name")
    fi

    # Leaks of the system's libraries a target reads through, each named.
    lsan_options=""
    if [ -f "tests/fuzz/$name-leaks.supp" ]; then
        lsan_options="suppressions=$PWD/tests/fuzz/$name-leaks.supp:print_suppressions=0"
    fi

    log="$work/$name.log"
    echo "fuzz: $target for ${seconds} s (log: $log)"
    # The outer limit catches a target that does not stop (a hang at exit).
    if LSAN_OPTIONS="$lsan_options" timeout --kill-after=10 "$((seconds * 2 + 120))" "$build_dir/tests/fuzz/$target" \
        -max_total_time="$seconds" -rss_limit_mb=2048 -max_len=65536 \
        -timeout=10 -print_final_stats=1 -artifact_prefix="$work/artifacts/$name-" "${inputs[@]}" > "$log" 2>&1; then
        grep -E '^(Done|stat::number_of_executed_units|stat::peak_rss_mb)' "$log" || true
    else
        echo "fuzz: $target FAILED; the end of its log:"
        tail -n 80 "$log"
        status=1
    fi
done

exit "$status"
