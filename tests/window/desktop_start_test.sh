#!/usr/bin/env bash
# The window as a desktop start meets it, under a private virtual X server: nothing on standard
# error on a machine without a sound card, a window that cannot be made smaller than 640 x 480, a
# bridge that stops answering told in the window's title, and Xlib's compose table kept between
# starts.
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

# ---------------------------------------------------------------------------------------------
# Xlib's table of compose sequences, which it reads for the locale as the window opens, is kept in
# the user's cache folder, made for the user alone, and the next start maps it from there instead
# of reading the locale's again; a folder the user names in XCOMPOSECACHE is left to Xlib. Root
# gets no such folder: Xlib keeps no table for root. Run by root, the user's starts are nobody's.

as_user=()
if [[ $(id -u) == 0 ]]; then
    nobody=$(id -u nobody 2>/dev/null) || fail "there is no user nobody"
    as_user=(setpriv --reuid="$nobody" --regid="$(id -g nobody)" --clear-groups)
fi
chmod 711 "$work"
mkdir -p "$work/bin"
cp "$velkor" "$work/bin/velkor"
chmod 755 "$work/bin" "$work/bin/velkor"

# start_home NAME ENV...: velkor started as the user, in $work/NAME, whose home is $work/NAME/home.
start_home() {
    session=$1
    shift
    mkdir -p "$work/$session/home"
    [[ ${#as_user[@]} -gt 0 ]] && chown -R nobody "$work/$session"
    (
        cd "$work/$session" || exit 1
        exec env -u XDG_CACHE_HOME -u XCOMPOSECACHE HOME="$work/$session/home" LC_ALL=C.UTF-8 \
            SDL_AUDIODRIVER=dummy "$@" "${as_user[@]}" "$work/bin/velkor" --port=script --scale=1 \
            >stdout.txt 2>stderr.txt
    ) &
    velkor_pid=$!
    await_window
    kill -TERM "$velkor_pid"
    finish 143
}

# table FOLDER: the one table Xlib keeps in FOLDER, which is the user's alone; its inode, time
# and size in $kept.
table() {
    [[ -d $1 ]] || fail "no folder $1"
    [[ $(stat -c %a "$1") == 700 ]] || fail "$1 is open to others: $(stat -c %a "$1")"
    local files=("$1"/*)
    [[ ${#files[@]} == 1 && -f ${files[0]} && -s ${files[0]} ]] || fail "no table in $1: ${files[*]}"
    kept=$(stat -c '%i %Y %s' "${files[0]}")
}

start_home compose-home
table "$work/compose-home/home/.cache/velkor/compose"
first=$kept
[[ $(stat -c %a "$work/compose-home/home/.cache") == 700 ]] || fail "~/.cache is open to others"
start_home compose-home
table "$work/compose-home/home/.cache/velkor/compose"
[[ $kept == "$first" ]] || fail "the second start wrote the table anew ($first, then $kept)"
echo "ok: Xlib's compose table kept in ~/.cache/velkor/compose and mapped by the next start"

start_home compose-xdg XDG_CACHE_HOME="$work/compose-xdg/home/cache"
table "$work/compose-xdg/home/cache/velkor/compose"
[[ ! -e $work/compose-xdg/home/.cache ]] || fail "~/.cache was made beside XDG_CACHE_HOME"
echo "ok: the table kept in \$XDG_CACHE_HOME/velkor/compose"

start_home compose-named XCOMPOSECACHE="$work/compose-named/home/mine"
[[ ! -e $work/compose-named/home/.cache ]] || fail "a cache folder was made beside the user's XCOMPOSECACHE"
echo "ok: a folder the user names in XCOMPOSECACHE is left to Xlib"

if [[ ${#as_user[@]} -gt 0 ]]; then
    as_user=()
    start_home compose-root
    [[ ! -e $work/compose-root/home/.cache ]] || fail "root got a cache folder"
    echo "ok: no cache folder for root"
fi

session=
echo "passed"
