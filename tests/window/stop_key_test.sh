#!/usr/bin/env bash
# The person's stop in the real window, under a private virtual X server: in manual control 'x' is
# held down for 1, 2 and 3 seconds (the X server's auto-repeat on), let go, and SPACE pressed at
# once. Each time the trace puts the all-stop on the wire within 50 ms of the SPACE's arrival
# ("typed 32"): the platform's own "stop 32" at the key, or the program's stop; none of the
# repeats runs the train after it; and the program takes the SPACE when it has drawn its panel,
# having queued no more than one repeat of the held key. Then the emergency stop outside the
# program's keys: the Pause key, and a click on the monitor's STOP button, each latch the port with
# the train running, and only the next drive key lifts it.
#
#   bash stop_key_test.sh path/to/velkor
#
# Exit status: 0 passed, 1 failed, 77 skipped (no Xvfb or xdotool on this machine).
set -u

velkor=${1:?usage: stop_key_test.sh path/to/velkor}
velkor=$(realpath "$velkor")

source "$(dirname "$0")/xvfb.sh"
begin_window_test stopkey
fail() {
    echo "FAIL: $*"
    show_session "$work" 40
    exit 1
}

start_xvfb 1600x1200

cd "$work" || fail "no work folder"

# await_trace COUNT PATTERN: until the trace has COUNT lines matching PATTERN (a minute at most).
await_trace() {
    for _ in $(seq 600); do
        [[ $(grep -c -E -- "$2" trace.txt 2>/dev/null) -ge $1 ]] && return 0
        kill -0 "$velkor_pid" 2>/dev/null || fail "the program ended while waiting for '$2'"
        sleep 0.1
    done
    fail "the trace never had $1 lines of '$2'"
}

# The title, then manual control; its opening all-stop says its keys are taken from now on.
printf 'wait 1500\nkey Space\nwait 2500\nkey r\n' >script.txt
SDL_AUDIODRIVER=dummy "$velkor" --scale=1 --monitor --script=script.txt --trace=trace.txt >stdout.txt 2>stderr.txt &
velkor_pid=$!
await_window
await_trace 1 ' outport 0x378 0x0000$'

tries=0
for hold in 1 2 3; do
    tries=$((tries + 1))
    from=$(($(wc -l <trace.txt) + 1))
    xdotool keydown x || fail "xdotool keydown"
    sleep "$hold"
    xdotool keyup x
    xdotool key space
    # The program takes the SPACE once it has drawn the panels of what came before it (the title
    # screen took one too).
    await_trace $((tries + 1)) ' key 32$'
    tail -n +"$from" trace.txt >try.txt
    # Its arrival, and the first line after it that stops the train on the wire.
    python3 - "$hold" <<'EOF' || fail "held $hold s: see above"
import sys
hold = sys.argv[1]
lines = [l.split() for l in open("try.txt") if l.strip()]
typed = next((i for i, w in enumerate(lines) if w[1:3] == ["typed", "32"]), None)
if typed is None:
    sys.exit(f"held {hold} s: no 'typed 32' for the SPACE")
t0 = int(lines[typed][0])
def stops(w):
    if w[1] == "stop":
        return True
    return w[1] == "outport" and w[2] == "0x378" and "held" not in w and int(w[3], 16) & 0x40 == 0
stop = next((w for w in lines[typed:] if stops(w)), None)
if stop is None:
    sys.exit(f"held {hold} s: nothing stopped the train after the SPACE")
late = int(stop[0]) - t0
print(f"held {hold} s: the stop {late} ms after the SPACE came ({' '.join(stop[1:])})")
if late > 50:
    sys.exit(f"held {hold} s: the stop came {late} ms after the SPACE")
# After the SPACE no running command reaches the wire until the program's answer to it.
for w in lines[typed:]:
    if w[1] == "key" and w[2] == "32":
        break
    if w[1] == "outport" and w[2] == "0x378" and "held" not in w and int(w[3], 16) & 0x40:
        sys.exit(f"held {hold} s: a running command reached the wire after the SPACE: {' '.join(w)}")
# The held key gave the type-ahead at most one keystroke at a time.
taken_x = sum(1 for w in lines[:typed] if w[1:3] == ["key", "120"])
repeats_in = sum(1 for w in lines[:typed] if w[1:4] == ["typed", "120", "repeat"] and "dropped" not in w)
if repeats_in > taken_x + 1:
    sys.exit(f"held {hold} s: {repeats_in} repeats went in, {taken_x} taken before the SPACE")
EOF
    # The panel of the SPACE, before the next try.
    sleep 2.5
done

# await_since FROM PATTERN: until the trace's lines from line FROM on hold one matching PATTERN.
await_since() {
    for _ in $(seq 300); do
        tail -n +"$1" trace.txt | grep -q -E -- "$2" && return 0
        kill -0 "$velkor_pid" 2>/dev/null || fail "the program ended while waiting for '$2'"
        sleep 0.1
    done
    fail "no '$2' came"
}

# The emergency stops, each with the train running fast to the right.
for way in pause button; do
    from=$(($(wc -l <trace.txt) + 1))
    xdotool key x
    await_since "$from" ' outport 0x378 0x004f$'
    if [[ $way == pause ]]; then
        xdotool key Pause
        reason='the Pause key'
    else
        # The STOP button, top right of the monitor beside the 640 x 480 picture at scale 1.
        xdotool mousemove --window "$window" 878 9 click 1
        reason="the monitor's STOP button"
    fi
    await_since "$from" " latch the emergency stop was pressed \\($reason\\)$"
    sleep 2.5  # the panel of the 'x'
    from=$(($(wc -l <trace.txt) + 1))
    xdotool key x
    await_since "$from" ' unlatch$'
    await_since "$from" ' outport 0x378 0x004f$'
    sleep 2.5
done

kill -TERM "$velkor_pid"
await_end
[[ $status == 143 ]] || fail "SIGTERM ended the program with $status, not 143"
echo "passed"
