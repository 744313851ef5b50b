#!/usr/bin/env bash
# The Standalone program under a virtual display with the demo instrument in
# its library: the demo's surface shows on the screen exactly as orvel-qrx
# draws it, and SIGTERM then ends the program with status 0.
# Usage: standalone-shows-the-demo.sh PROGRAM ORVEL-QRX FIND-ON-SCREEN DEMO.qrx
#   (exit 77: no xvfb-run here)
set -uo pipefail

program="$1"
qrx="$2"
find_on_screen="$3"
demo="$4"

if ! command -v xvfb-run > /dev/null 2>&1; then
    echo "xvfb-run is not installed; skipped"
    exit 77
fi

home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT

# The library every format shares, in a home of its own.
library="$home/data/Orvel Sampler Player/Instruments"
mkdir -p "$library"
cp "$demo" "$library/"
"$qrx" snapshot "$library/$(basename "$demo")" "$home/surface.png" || exit 1

# Started in the background of a shell inside xvfb-run, so the signal
# reaches the program itself. The window is placed for the editor's first
# size and grows to the demo's: a screen large enough to hold it anywhere.
HOME="$home" XDG_CONFIG_HOME="$home/config" XDG_DATA_HOME="$home/data" \
    xvfb-run -a -s "-screen 0 1600x1200x24" sh -c '
        "$1" & pid=$!
        "$2" "$3/surface.png" 20000 "$3/screen.png" > "$3/found" 2>&1
        echo $? > "$3/found-status"
        kill -TERM $pid; wait $pid; echo $? > "$3/status"' \
    sh "$program" "$find_on_screen" "$home" > "$home/log" 2>&1

found=$(cat "$home/found-status" 2> /dev/null || echo missing)
status=$(cat "$home/status" 2> /dev/null || echo missing)
failed=0

if [ "$found" != 0 ]; then
    echo "the demo surface did not show: $(cat "$home/found" 2> /dev/null)"
    [ -f "$home/screen.png" ] && cp "$home/screen.png" "${TMPDIR:-/tmp}/orvel-standalone-screen.png" \
        && echo "the screen: ${TMPDIR:-/tmp}/orvel-standalone-screen.png"
    failed=1
else
    echo "the demo surface shows: $(cat "$home/found")"
fi

if [ "$status" != 0 ]; then
    echo "SIGTERM: exit status $status"
    failed=1
else
    echo "SIGTERM: exit status 0"
fi

[ "$failed" = 0 ] || cat "$home/log"
exit $failed
