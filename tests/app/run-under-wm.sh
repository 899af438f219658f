#!/usr/bin/env bash
# Runs a test program on its own Xvfb display of the given size with the X11
# platform and openbox managing the windows, so windows get real frames and
# are placed as a window manager places them. Exit code 77 (skipped) when a
# tool is missing. Usage: run-under-wm.sh WIDTHxHEIGHT program [args...]
set -u
for tool in xvfb-run xprop openbox; do
    command -v "$tool" > /dev/null || { echo "SKIPPED: $tool is missing"; exit 77; }
done
size=$1
shift
exec xvfb-run -a -s "-screen 0 ${size}x24" bash -c '
    openbox --sm-disable > /dev/null 2>&1 &
    wm=$!
    # The manager is up once it has named its check window on the root.
    for _ in $(seq 1 200); do
        xprop -root _NET_SUPPORTING_WM_CHECK 2> /dev/null | grep -q "window id" && break
        sleep 0.05
    done
    QT_QPA_PLATFORM=xcb "$@"
    rc=$?
    kill "$wm"
    exit "$rc"
' run-under-wm "$@"
