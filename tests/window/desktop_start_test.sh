#!/usr/bin/env bash
# The window as a desktop start meets it, under a private virtual X server: nothing on standard
# error on a machine without a sound card, a window that cannot be made smaller than 640 x 480, and
# a bridge that stops answering told in the window's title.
#
#   bash desktop_start_test.sh path/to/velkor
#
# Exit status: 0 passed, 1 failed, 77 skipped (no Xvfb, xdotool, xprop or python3 on this machine).
set -u

velkor=${1:?usage: desktop_start_test.sh path/to/velkor}
velkor=$(realpath "$velkor")
SKIP=77

for tool in Xvfb xdotool xprop python3; do
    command -v "$tool" >/dev/null || { echo "skipped: $tool is not installed"; exit $SKIP; }
done

work=$(mktemp -d "${TMPDIR:-/tmp}/velkor-desktop.XXXXXX")
xvfb_pid=
velkor_pid=
bridge_pid=
cleanup() {
    [[ -n $velkor_pid ]] && kill -KILL "$velkor_pid" 2>/dev/null && wait "$velkor_pid" 2>/dev/null
    [[ -n $bridge_pid ]] && kill -TERM "$bridge_pid" 2>/dev/null && wait "$bridge_pid" 2>/dev/null
    [[ -n $xvfb_pid ]] && kill -TERM "$xvfb_pid" 2>/dev/null && wait "$xvfb_pid" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT

session=
fail() {
    echo "FAIL${session:+ ($session)}: $*"
    [[ -n $session ]] && { echo "--- standard error"; cat "$work/$session/stderr.txt" 2>/dev/null; }
    exit 1
}

source "$(dirname "$0")/xvfb.sh"
start_xvfb 1600x1200

# start NAME ENV... -- ARGS...: velkor in a fresh folder $work/NAME with the environment ENV.
start() {
    session=$1
    shift
    local environment=()
    while [[ $1 != -- ]]; do environment+=("$1"); shift; done
    shift
    mkdir -p "$work/$session"
    (
        cd "$work/$session" || exit 1
        exec env "${environment[@]}" "$velkor" "$@" >stdout.txt 2>stderr.txt
    ) &
    velkor_pid=$!
    await_window
}

# finish STATUS: velkor ends by itself with STATUS.
finish() {
    await_end
    [[ $status == "$1" ]] || fail "the program ended with status $status, not $1"
}

# ---------------------------------------------------------------------------------------------
# A whole session (the title, the menu, a refused key and its beep, the quit question, the title)
# with SDL's own choice of sound and with ALSA named: standard error stays empty, whatever sound
# card there is or is not.
# The window tells the window manager it is never smaller than 640 x 480, at any scale.

for audio in default alsa; do
    environment=(SDL_AUDIODRIVER=)
    [[ $audio == alsa ]] && environment=(SDL_AUDIODRIVER=alsa)
    start "quiet-$audio" "${environment[@]}" -- --port=script --scale=1
    hints=$(xprop -id "$window" WM_NORMAL_HINTS)
    [[ $hints == *"minimum size: 640 by 480"* ]] || fail "the window's size hints have no 640 x 480 minimum: $hints"
    sleep 1
    xdotool key --delay 300 space x Escape a space || fail "xdotool could not type"
    finish 0
    [[ ! -s $work/quiet-$audio/stderr.txt ]] || fail "standard error is not empty"
    echo "ok: sound $audio: nothing on standard error; the window's minimum is 640 x 480"
done

# ---------------------------------------------------------------------------------------------
# A bridge that says who it is and then never answers: the window's title says so, as well as
# standard error, once the program waits for the answer to its first frame (the arm for the first
# step of the example timetable, in a folder the program seeds with the examples).

mkdir -p "$work/bridge"
python3 -c '
import os, pty, sys, time
def crc8(data):
    crc = 0
    for b in data:
        crc ^= b
        for _ in range(8):
            crc = ((crc << 1) ^ 0x2F) & 0xFF if crc & 0x80 else (crc << 1) & 0xFF
    return crc
master, slave = pty.openpty()
import tty; tty.setraw(slave)
for frame in ([0x96, 0xF0, 2, 0x81], [0x96, 0xE3, 2, 0x81]):  # HELLO, version 2; LATCHED: powered up
    os.write(master, bytes(frame + [crc8(frame)]))
print(os.ttyname(slave), flush=True)
time.sleep(120)
' >"$work/bridge/line" &
bridge_pid=$!
for _ in $(seq 100); do
    [[ -s $work/bridge/line ]] && break
    sleep 0.1
done
line=$(cat "$work/bridge/line")
[[ -n $line ]] || fail "no pseudo-terminal for the bridge"
start silent-bridge SDL_AUDIODRIVER=dummy -- --port="serial:$line" --scale=1 --folder=timetables
xdotool key --delay 100 space g || fail "xdotool could not type"
sleep 2
xdotool type --delay 100 priklad || fail "xdotool could not type"
xdotool key Return || fail "xdotool could not type"
want="VELKOR - bridge not answering ($line): train stopped"
for _ in $(seq 200); do
    [[ $(xdotool getwindowname "$window") == "$want" ]] && break
    kill -0 "$velkor_pid" 2>/dev/null || fail "velkor ended"
    sleep 0.1
done
title=$(xdotool getwindowname "$window")
[[ $title == "$want" ]] || fail "the window's title is '$title', not '$want'"
grep -q "did not answer" "$work/silent-bridge/stderr.txt" || fail "standard error does not tell it"
kill -TERM "$velkor_pid"
finish 143
echo "ok: the silent bridge in the title: $title"

session=
echo "passed"
