#!/usr/bin/env bash
# A stop in the middle of a long file read, in the real window: the automatic run of a timetable
# with a field of 100 MB of blanks, which the progress panel rereads (some seconds of reading).
# 300 ms into the reading the window's close button is pressed, or a SIGTERM comes: the all-stop
# goes to the port and the program ends in order, within a generous bound, instead of after the
# reading.
#
#   bash long_read_test.sh path/to/velkor
#
# Exit status: 0 passed, 1 failed, 77 skipped (no Xvfb, xdotool or python3).
set -u

velkor=${1:?usage: long_read_test.sh path/to/velkor}
velkor=$(realpath "$velkor")
SKIP=77
# The bound from the stop to the program's end: generous (the end itself takes milliseconds); a
# reading that held the stop off would take seconds.
BOUND_MS=1500

work=$(mktemp -d "${TMPDIR:-/tmp}/velkor-long-read.XXXXXX")
xvfb_pid=
velkor_pid=
keep=
cleanup() {
    [[ -n $velkor_pid ]] && kill -KILL "$velkor_pid" 2>/dev/null && wait "$velkor_pid" 2>/dev/null
    [[ -n $xvfb_pid ]] && kill -TERM "$xvfb_pid" 2>/dev/null && wait "$xvfb_pid" 2>/dev/null
    if [[ -n $keep ]]; then echo "the traces are kept in $work"; else rm -rf "$work"; fi
}
trap cleanup EXIT

session=
fail() {
    keep=1
    echo "FAIL${session:+ ($session)}: $*"
    [[ -n $session && -d $work/$session ]] && show_session "$work/$session"
    exit 1
}

for tool in Xvfb xdotool python3; do
    command -v "$tool" >/dev/null || { echo "skipped: $tool is not installed"; exit $SKIP; }
done
source "$(dirname "$0")/xvfb.sh"
start_xvfb 1280x1024

# One step before the long field, the field, and the end.
python3 - "$work/plan.dat" <<'EOF'
import sys
with open(sys.argv[1], "wb") as f:
    f.write(b"p,r,0,1\r\np,r,0,")
    for _ in range(100):
        f.write(b" " * (1 << 20))
    f.write(b"2\r\nk,")
EOF


now_ms() { date +%s%3N; }

# stop_during_the_reading WAY STATUS WHY: a run up to its first command, then the stop (WAY: close
# or term) 300 ms into the reading; the program must end with STATUS within the bound, its trace
# ending with WHY, the all-stop and the exit.
stop_during_the_reading() {
    local way=$1 want=$2 why=$3 stopped ended tail
    session=$way
    mkdir -p "$work/$session"
    ln -s ../plan.dat "$work/$session/plan.dat"
    (
        cd "$work/$session" || exit 1
        exec env SDL_AUDIODRIVER=dummy "$velkor" --port=sim:never --trace="$work/$session/trace.txt" \
            >stdout.txt 2>stderr.txt
    ) &
    velkor_pid=$!
    await_window
    # Typed ahead: the title's key, 'g' at the menu, the name at the prompt.
    xdotool key --delay 30 space g p l a n Return || fail "xdotool could not type"
    for _ in $(seq 300); do
        grep -q ' outport 0x378 0x0041$' "$work/$session/trace.txt" 2>/dev/null && break
        kill -0 "$velkor_pid" 2>/dev/null || fail "the program ended before its first command"
        sleep 0.05
    done
    grep -q ' outport 0x378 0x0041$' "$work/$session/trace.txt" || fail "the run did not send its first command"
    sleep 0.3
    if [[ $way == close ]]; then
        stopped=$(press_close "$window")
    else
        stopped=$(now_ms)
        kill -TERM "$velkor_pid"
    fi
    for _ in $(seq 600); do
        kill -0 "$velkor_pid" 2>/dev/null || break
        sleep 0.01
    done
    ended=$(now_ms)
    kill -0 "$velkor_pid" 2>/dev/null && fail "the program is still running $((ended - stopped)) ms after the stop"
    wait "$velkor_pid"
    status=$?
    velkor_pid=
    ((ended - stopped <= BOUND_MS)) || fail "the program ended $((ended - stopped)) ms after the stop"
    [[ $status == "$want" ]] || fail "the exit status is $status, not $want"
    tail=$(tail -3 "$work/$session/trace.txt" | sed 's/^[0-9]* //' | paste -sd '|')
    [[ $tail == "$why|outport 0x378 0x0000|exit $want" ]] ||
        fail "the trace ends with '$tail', not '$why|outport 0x378 0x0000|exit $want'"
    # Nothing came between the first command and the stop: the panel was still reading.
    [[ $(grep -A1 ' outport 0x378 0x0041$' "$work/$session/trace.txt" | tail -1) == *" $why" ]] ||
        fail "the stop did not come during the reading"
    echo "ok: $way during the reading: the all-stop and the end $((ended - stopped)) ms after it, status $status"
}

stop_during_the_reading close 0 window-close
stop_during_the_reading term 143 "signal 15"
