#!/usr/bin/env bash
# The window tests' X servers start without a race for their display number (xvfb.sh's
# start_xvfb). A start that would lose one, on purpose: the folder holds the number an earlier
# server left (a display that has no server now), and two servers are started at once in it, one of
# them slow to come up. Each start must give its own server's display, a reachable one.
#
#   bash xvfb_start_test.sh [path/to/velkor]     (the program is not needed)
#
# Exit status: 0 passed, 1 failed, 77 skipped (no Xvfb or xdpyinfo on this machine).
set -u
SKIP=77

for tool in Xvfb xdpyinfo; do
    command -v "$tool" >/dev/null || { echo "skipped: $tool is not installed"; exit $SKIP; }
done

work=$(mktemp -d "${TMPDIR:-/tmp}/velkor-xvfb.XXXXXX")
starts=()
cleanup() {
    # Each start ends its server once told.
    touch "$work/done"
    for pid in "${starts[@]}"; do wait "$pid" 2>/dev/null; done
    rm -rf "$work"
}
trap cleanup EXIT
fail() {
    echo "FAIL: $*"
    exit 1
}

source "$(dirname "$0")/xvfb.sh"

# A server slow to come up: half a second before the real one starts.
mkdir -p "$work/slow-server"
real_xvfb=$(command -v Xvfb)
printf '#!/bin/sh\nsleep 0.5\nexec %s "$@"\n' "$real_xvfb" >"$work/slow-server/Xvfb"
chmod +x "$work/slow-server/Xvfb"

# What an earlier server left where a start once kept its number.
stale=97
while [[ -e /tmp/.X11-unix/X$stale || -e /tmp/.X$stale-lock ]]; do stale=$((stale + 1)); done
printf '%s\n' "$stale" >"$work/display"

# start WHO [FOLDER]: one start in a shell of its own (with FOLDER first on the PATH); its display
# and the server's process into $work/WHO.
start() {
    (
        [[ -n ${2:-} ]] && PATH=$2:$PATH
        start_xvfb 640x480
        echo "$DISPLAY $xvfb_pid" >"$work/$1"
        # The server stays up until the test has looked at it.
        while [[ ! -e $work/done ]]; do sleep 0.1; done
        kill -TERM "$xvfb_pid"
        wait "$xvfb_pid" 2>/dev/null
    ) &
    starts+=($!)
}

start quick
start slow "$work/slow-server"
for _ in $(seq 600); do
    [[ -s $work/quick && -s $work/slow ]] && break
    sleep 0.1
done
read -r quick_display _ <"$work/quick" || fail "the quick start gave no display"
read -r slow_display _ <"$work/slow" || fail "the slow start gave no display"
[[ $quick_display != ":$stale" && $slow_display != ":$stale" ]] ||
    fail "a start took the number an earlier server left: $quick_display, $slow_display"
[[ $quick_display != "$slow_display" ]] || fail "both starts gave $quick_display"
for display in "$quick_display" "$slow_display"; do
    xdpyinfo -display "$display" >/dev/null 2>&1 || fail "no X server answers on $display"
done
echo "ok: each start gave its own server's display ($quick_display, $slow_display), not :$stale"
