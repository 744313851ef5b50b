#!/usr/bin/env bash
# The Standalone program under a virtual display: SIGTERM and SIGINT end it
# with status 0, its state saved as on a normal quit.
# Usage: standalone-quits-on-signal.sh PROGRAM   (exit 77: no xvfb-run here)
set -uo pipefail

program="$1"

if ! command -v xvfb-run > /dev/null 2>&1; then
    echo "xvfb-run is not installed; skipped"
    exit 77
fi

failed=0

for signal in TERM INT; do
    home=$(mktemp -d)

    # Started in the background of a shell inside xvfb-run, so the signal
    # reaches the program itself.
    HOME="$home" XDG_CONFIG_HOME="$home/.config" xvfb-run -a -s "-screen 0 1024x768x24" \
        sh -c '"$1" & pid=$!; sleep 5; kill -'"$signal"' $pid; wait $pid; echo $? > "$2/status"' \
        sh "$program" "$home" > "$home/log" 2>&1

    status=$(cat "$home/status" 2> /dev/null || echo missing)
    state=$(find "$home" -name '*.settings' -print -quit)

    if [ "$status" != 0 ]; then
        echo "SIG$signal: exit status $status"
        cat "$home/log"
        failed=1
    elif [ -z "$state" ] || ! grep -q filterState "$state"; then
        echo "SIG$signal: no state saved"
        find "$home" -type f
        failed=1
    else
        echo "SIG$signal: exit status 0, state saved in ${state#"$home"/}"
    fi

    rm -rf "$home"
done

exit $failed
