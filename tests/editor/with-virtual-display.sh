#!/bin/sh
# Runs a program under a virtual display that has no window manager.
# JUCE looks up the window manager's atoms without creating them and then
# uses some unchecked, which a bare X server rejects: they are created first,
# as root-window properties.
# Usage: with-virtual-display.sh PROGRAM [ARGUMENTS...]   (exit 77: no xvfb-run or xprop)
set -e

if ! command -v xvfb-run > /dev/null 2>&1 || ! command -v xprop > /dev/null 2>&1; then
    echo "xvfb-run or xprop is not installed; skipped"
    exit 77
fi

exec xvfb-run -a -s "-noreset -screen 0 1024x768x24" sh -c '
    for atom in WM_STATE WM_PROTOCOLS WM_DELETE_WINDOW WM_TAKE_FOCUS WM_CHANGE_STATE _NET_WM_STATE \
        _NET_WM_STATE_HIDDEN _NET_WM_PING _NET_WM_USER_TIME _NET_ACTIVE_WINDOW _NET_WM_WINDOW_TYPE \
        _NET_FRAME_EXTENTS _NET_WORKAREA; do
        xprop -root -f "$atom" 32c -set "$atom" 0
    done
    exec "$@"' sh "$@"
