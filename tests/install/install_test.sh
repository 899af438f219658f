#!/usr/bin/env bash
# Installs the build into a temporary prefix (with a blank in its path) and
# checks what a desktop needs: the program and its assets, a valid desktop
# entry naming the installed launcher, the hicolor icon set, and a launcher
# that starts the program in ${XDG_CONFIG_HOME:-~/.config}/vestrel. Where
# xvfb-run and xdotool exist, the monitoring question is answered and
# "qln.ini" must appear in that directory. Usage: install_test.sh <build dir>
set -euo pipefail
build="$1"
work="$(mktemp -d)"
pids=()
cleanup() {
    for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
    rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

prefix="$work/pre fix"
"${CMAKE:-cmake}" --install "$build" --prefix "$prefix" > "$work/install.log" || fail "cmake --install: $(cat "$work/install.log")"

for f in bin/vestrel libexec/vestrel/vestrel libexec/vestrel/ding.wav \
         share/applications/vestrel.desktop share/icons/hicolor/scalable/apps/vestrel.svg; do
    [ -f "$prefix/$f" ] || fail "$f is not installed"
done
[ -x "$prefix/bin/vestrel" ] || fail "the launcher is not executable"
grep -q '<svg' "$prefix/share/icons/hicolor/scalable/apps/vestrel.svg" || fail "the SVG icon is no SVG"
for size in 16 32 48 64 128 256; do
    png="$prefix/share/icons/hicolor/${size}x${size}/apps/vestrel.png"
    [ -f "$png" ] || fail "no ${size}x${size} icon"
    # The PNG signature, then IHDR's width and height as big-endian numbers.
    [ "$(head -c 8 "$png" | od -An -tx1 | tr -d ' \n')" = "89504e470d0a1a0a" ] || fail "$png is no PNG"
    dims="$(od -An -tu1 -j16 -N8 "$png" | awk '{print $1*16777216+$2*65536+$3*256+$4 "x" $5*16777216+$6*65536+$7*256+$8}')"
    [ "$dims" = "${size}x${size}" ] || fail "$png is $dims"
done

desktop="$prefix/share/applications/vestrel.desktop"
grep -qx "Exec=\"$prefix/bin/vestrel\"" "$desktop" || fail "Exec does not name the installed launcher: $(grep Exec= "$desktop")"
grep -qx 'Icon=vestrel' "$desktop" || fail "the entry does not use the icon set"
if command -v desktop-file-validate > /dev/null; then
    out="$(desktop-file-validate "$desktop" 2>&1)" || fail "desktop-file-validate: $out"
    [ -z "$out" ] || fail "desktop-file-validate has remarks: $out"
else
    skipped="desktop-file-validate is missing"
fi

# Runs the launcher from elsewhere, offscreen, and waits until the program
# runs in the expected directory; the monitoring question keeps it waiting.
expect_directory() {
    local want="$1"; shift
    local start="$work/elsewhere"
    mkdir -p "$start"
    (cd "$start" && exec env "$@" QT_QPA_PLATFORM=offscreen "$prefix/bin/vestrel") &
    local pid=$!
    pids+=("$pid")
    local cwd="" exe=""
    for _ in $(seq 100); do
        exe="$(readlink "/proc/$pid/exe" 2>/dev/null || true)"
        cwd="$(readlink "/proc/$pid/cwd" 2>/dev/null || true)"
        [ "$exe" = "$prefix/libexec/vestrel/vestrel" ] && break
        sleep 0.1
    done
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
    [ "$exe" = "$prefix/libexec/vestrel/vestrel" ] || fail "the launcher did not start the program ($exe)"
    [ "$cwd" = "$want" ] || fail "the program runs in '$cwd', not '$want'"
    [ -d "$want" ] || fail "$want was not made"
}
home="$work/home"
mkdir -p "$home"
expect_directory "$work/config/vestrel" HOME="$home" XDG_CONFIG_HOME="$work/config"
expect_directory "$home/.config/vestrel" HOME="$home" XDG_CONFIG_HOME=
expect_directory "$home/.config/vestrel" HOME="$home" XDG_CONFIG_HOME=relative/dir
[ ! -e "$work/elsewhere/qln.ini" ] || fail "qln.ini was written where the launcher was started"

# The whole start: the question answered with Enter (Yes is its default).
if command -v xvfb-run > /dev/null && command -v xdotool > /dev/null; then
    config="$work/x11config"
    cat > "$work/x11.sh" <<INNER
set -u
HOME="$home" XDG_CONFIG_HOME="$config" QT_QPA_PLATFORM=xcb "$prefix/bin/vestrel" &
client=\$!
for _ in \$(seq 100); do
    win=\$(xdotool search --onlyvisible --name '^vestrel\$' 2>/dev/null | head -1)
    [ -n "\$win" ] && break
    sleep 0.1
done
[ -n "\$win" ] && xdotool windowfocus --sync "\$win" key Return
for _ in \$(seq 100); do
    [ -s "$config/vestrel/qln.ini" ] && break
    sleep 0.1
done
kill \$client 2>/dev/null
wait \$client 2>/dev/null
exit 0
INNER
    timeout 60 xvfb-run -a bash "$work/x11.sh" > "$work/x11.log" 2>&1 || true
    [ -s "$config/vestrel/qln.ini" ] || fail "no qln.ini under XDG_CONFIG_HOME after the question: $(cat "$work/x11.log")"
    content="$(cat "$config/vestrel/qln.ini")"
    [[ "$content" =~ ^[^:]+:2240$ ]] || fail "qln.ini holds '$content'"
else
    skipped="${skipped:+$skipped; }xvfb-run or xdotool is missing (qln.ini not checked)"
fi

if [ -n "${skipped:-}" ]; then
    echo "SKIPPED in part: $skipped"
    exit 77
fi
echo "install test passed"
