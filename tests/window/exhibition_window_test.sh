#!/usr/bin/env bash
# The exhibition in the window, under a private virtual X server: `velkor --run=plan.dat --repeat`
# starts the automatic run with no key pressed, starts it again after its end, and a SIGTERM ends
# it with the train stopped; without --repeat the run's end prompt waits for the person at the
# window; and suspended (Ctrl+Z) and continued before its first run, the run its own keys start
# keeps the train stopped: they are not the person's act.
#
#   bash exhibition_window_test.sh path/to/velkor
#
# Exit status: 0 passed, 1 failed, 77 skipped (no Xvfb or xdotool on this machine).
set -u

velkor=${1:?usage: exhibition_window_test.sh path/to/velkor}
velkor=$(realpath "$velkor")

source "$(dirname "$0")/xvfb.sh"
begin_window_test exhibition
fail() {
    echo "FAIL: $*"
    show_session "$work" 20
    exit 1
}

start_xvfb 1600x1200

cd "$work" || fail "no work folder"
printf 'p,r,0,5\r\nk,' >plan.dat

# await_trace COUNT TEXT: until the trace has COUNT lines with TEXT (a minute at most).
await_trace() {
    for _ in $(seq 600); do
        [[ $(grep -c -- "$2" trace.txt 2>/dev/null) -ge $1 ]] && return 0
        kill -0 "$velkor_pid" 2>/dev/null || fail "the program ended while waiting for '$2'"
        sleep 0.1
    done
    fail "the trace never had $1 lines with '$2'"
}

# --- --repeat: two runs, no key pressed at the window; ended in the third
"$velkor" --run=plan.dat --repeat --port=sim:instant --trace=trace.txt >stdout.txt 2>stderr.txt &
velkor_pid=$!
await_window
await_trace 2 'outport 0x378 0x0045'
grep -q ' key 103$' trace.txt || fail "the exhibition's 'g' is not in the trace"
await_trace 3 'open plan.dat r ok'
kill -TERM "$velkor_pid"
await_end
[[ $status == 143 ]] || fail "SIGTERM ended the program with $status, not 143"
[[ $(grep -o 'outport 0x378 0x[0-9a-f]*' trace.txt | tail -1) == 'outport 0x378 0x0000' ]] ||
    fail "the train was not stopped at the end"
grep -q '^run 2 of plan.dat ended after 1 step' stdout.txt || fail "the journal has no end of run 2: $(cat stdout.txt)"

# --- without --repeat the end prompt waits for the person
rm -f trace.txt
"$velkor" --run=plan.dat --port=sim:instant --trace=trace.txt >stdout.txt 2>stderr.txt &
velkor_pid=$!
await_window
await_trace 1 'outport 0x378 0x0000'
sleep 3
[[ $(grep -c 'open plan.dat r ok' trace.txt) == 1 ]] || fail "a second run began without --repeat"
kill -0 "$velkor_pid" 2>/dev/null || fail "the program ended at the end of the run: the person at the window decides"
kill -TERM "$velkor_pid"
await_end
[[ $status == 143 ]] || fail "SIGTERM ended the program with $status, not 143"

# --- Ctrl+Z and fg before the first run: the exhibition's keys lift no latch
rm -f trace.txt
# In a process group of its own, as a shell's job is: a group with no parent outside it (the
# test's, under ctest) is orphaned, and the system does not stop it at SIGTSTP.
set -m
"$velkor" --run=plan.dat --port=sim:instant --trace=trace.txt >stdout.txt 2>stderr.txt &
velkor_pid=$!
set +m
await_window
kill -TSTP "$velkor_pid"
for _ in $(seq 200); do
    [[ $(awk '{print $3}' "/proc/$velkor_pid/stat" 2>/dev/null) == T ]] && break
    sleep 0.05
done
[[ $(awk '{print $3}' "/proc/$velkor_pid/stat") == T ]] || fail "the program did not stop at SIGTSTP"
grep -q 'open plan.dat' trace.txt && fail "the run began before the suspend: the case needs it before"
kill -CONT "$velkor_pid"
await_trace 1 'outport 0x378 0x0045'
sleep 1
grep -q ' latch the program was suspended (Ctrl+Z, SIGTSTP)$' trace.txt || fail "the suspend did not latch"
grep -q ' unlatch$' trace.txt && fail "the exhibition's keys lifted the latch"
grep -q ' outport 0x378 0x0045$' trace.txt && fail "the run's command reached the train after the suspend"
grep -q ' outport 0x378 0x0045 held$' trace.txt || fail "the run's command was not held back"
grep -q 'it is not started again without a person' stderr.txt || fail "the exhibition did not say it stops"
kill -TERM "$velkor_pid"
await_end
[[ $status == 143 ]] || fail "SIGTERM ended the program with $status, not 143"
echo "passed"
