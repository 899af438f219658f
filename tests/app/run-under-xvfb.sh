#!/usr/bin/env bash
# Runs a test program on its own Xvfb display with the X11 platform. Exit
# code 77 (skipped) when xvfb-run or xprop is not installed.
set -u
for tool in xvfb-run xprop; do
    command -v "$tool" > /dev/null || { echo "SKIPPED: $tool is missing"; exit 77; }
done
exec xvfb-run -a -s "-screen 0 1280x1024x24" env QT_QPA_PLATFORM=xcb "$@"
