#!/usr/bin/env bash
# The window's end when its display goes away with it: a session logging out, a remote display
# dropping. In each screen (title, main menu, automatic run, manual control, editor), many times:
# SIGTERM to the program together with the end of its X server, the trace going to a FIFO whose
# reader dies in some of the tries; and SIGTERM while the X server is frozen (alive, answering
# nothing). Every time the program ends by itself within a generous bound, with one status, the
# one its trace records (143 when the signal came first), the all-stop in the trace before the end,
# and at most one line saying that the display was lost (none when the signal ended the run). And
# the X server ending alone, or the window destroyed by another program: either ends the run as the
# window's close does, said once.
#
#   bash window_end_test.sh path/to/velkor [TRIES]
#
# Exit status: 0 passed, 1 failed, 77 skipped (no Xvfb or xdotool on this machine).
set -u

velkor=${1:?usage: window_end_test.sh path/to/velkor [TRIES]}
velkor=$(realpath "$velkor")
tries=${2:-3}
SKIP=77
# Far above the program's own bound (a tenth of a second), so that a loaded machine passes; a hang
# is what it catches.
BOUND_MS=3000

for tool in Xvfb xdotool; do
    command -v "$tool" >/dev/null || { echo "skipped: $tool is not installed"; exit $SKIP; }
done

work=$(mktemp -d "${TMPDIR:-/tmp}/velkor-end.XXXXXX")
xvfb_pid=
velkor_pid=
reader_pid=
# What a screen's run of tries leaves running when it fails.
stop_all() {
    [[ -n $velkor_pid ]] && kill -KILL "$velkor_pid" 2>/dev/null && wait "$velkor_pid" 2>/dev/null
    [[ -n $reader_pid ]] && kill -KILL "$reader_pid" 2>/dev/null && wait "$reader_pid" 2>/dev/null
    if [[ -n $xvfb_pid ]]; then
        kill -CONT "$xvfb_pid" 2>/dev/null
        kill -TERM "$xvfb_pid" 2>/dev/null && wait "$xvfb_pid" 2>/dev/null
    fi
}
keep=
cleanup() {
    [[ -n $keep ]] && echo "the traces are kept in $work" || rm -rf "$work"
}
trap cleanup EXIT

session=
fail() {
    echo "FAIL${session:+ ($session)}: $*"
    [[ -n $session ]] && show_session "$work/$session"
    stop_all
    exit 1
}

source "$(dirname "$0")/xvfb.sh"

# Each screen: the key script that reaches it, and the trace line that says it is there.
SCREENS=(title menu run manual editor)
# The keys are typed ahead at once: each waits in the type-ahead until the program reads it.
declare -A SCRIPT=(
    [title]=""
    [menu]="key Space\n"
    [run]="key Space g\ntype priklad\nkey Enter\n"
    [manual]="key Space r x\n"
    [editor]="key Space p o\ntype novy\nkey Enter\n"
)
declare -A THERE=(
    [title]=" screen graphics$"
    [menu]=" key 32$"
    [run]=" outport 0x378 0x0045$"
    [manual]=" outport 0x378 0x004f$"
    [editor]=" open novy.dat w+ ok$"
)

now_ms() { echo $((${EPOCHREALTIME/./} / 1000)); }

# start NAME SCREEN: a fresh X server, and velkor on it in $work/NAME with its trace going through a
# FIFO to a reader that copies it to trace.txt; returns once the trace says the screen is there.
start() {
    session=$1
    local screen=$2
    mkdir -p "$work/$session"
    # start_xvfb keeps its display number and log in $work: each screen's own.
    work=$screen_work start_xvfb 1280x1024
    cp "$(dirname "$0")/../../examples/priklad.dat" "$work/$session/"
    printf "${SCRIPT[$screen]}" >"$work/$session/script.txt"
    mkfifo "$work/$session/trace.fifo"
    cat "$work/$session/trace.fifo" >"$work/$session/trace.txt" &
    reader_pid=$!
    # Opening the FIFO for writing returns once the reader has it open (the program refuses a FIFO
    # that no one reads); held until the program has it open too.
    local hold
    exec {hold}>"$work/$session/trace.fifo"
    (
        exec {hold}>&-
        cd "$work/$session" || exit 1
        exec env SDL_AUDIODRIVER=dummy "$velkor" --script=script.txt --trace=trace.fifo >stdout.txt 2>stderr.txt
    ) &
    velkor_pid=$!
    for _ in $(seq 200); do
        if grep -q "${THERE[$screen]}" "$work/$session/trace.txt" 2>/dev/null; then
            exec {hold}>&-
            return
        fi
        kill -0 "$velkor_pid" 2>/dev/null || fail "velkor ended before the $screen screen"
        sleep 0.05
    done
    fail "the $screen screen did not come"
}

# ended: waits for velkor to end by itself; its status in $status, how long it took in $took_ms.
ended() {
    local since=$1
    while kill -0 "$velkor_pid" 2>/dev/null; do
        (($(now_ms) - since < BOUND_MS)) || fail "velkor still runs $BOUND_MS ms after its stop"
        sleep 0.005
    done
    took_ms=$(($(now_ms) - since))
    wait "$velkor_pid"
    status=$?
    velkor_pid=
    wait "$reader_pid" 2>/dev/null
    reader_pid=
}

gone() {
    kill -CONT "$xvfb_pid" 2>/dev/null
    kill -TERM "$xvfb_pid" 2>/dev/null
    wait "$xvfb_pid" 2>/dev/null
    xvfb_pid=
}

said_lost() { grep -c "${1:-connection to the display was lost}" "$work/$session/stderr.txt"; }

# check_trace WHY: the trace ends with WHY, the all-stop and "exit $status", and the port's last
# command is the all-stop. (An edit that the end cuts short says so between the last two.)
check_trace() {
    local tail
    tail=$(grep -v '^[0-9]* unfinished ' "$work/$session/trace.txt" | tail -3 | sed 's/^[0-9]* //' | paste -sd '|')
    [[ $tail == "$1|outport 0x378 0x0000|exit $status" ]] ||
        fail "the trace ends with '$tail', not '$1|outport 0x378 0x0000|exit $status'"
    [[ $(grep ' outport 0x378 ' "$work/$session/trace.txt" | tail -1) == *" 0x0000" ]] ||
        fail "the port's last command is not the all-stop"
}

# check_closed [SAID]: the display's loss (or SAID) ended the run as the window's close: said once,
# the trace ends so, and the status is 0; or 2 when the end cut an edit short (the file left
# unfinished is output lost, said on standard error and in the trace).
check_closed() {
    check_trace "window-close"
    [[ $(said_lost "$@") == 1 ]] || fail "the display's loss was said $(said_lost "$@") times, not once"
    if grep -q '^[0-9]* unfinished ' "$work/$session/trace.txt"; then
        [[ $status == 2 ]] || fail "the end cut an edit short, yet the status is $status, not 2"
        grep -q "was not finished" "$work/$session/stderr.txt" || fail "the edit cut short was not said"
    else
        [[ $status == 0 ]] || fail "the display's loss ended the run with status $status, not 0"
    fi
}

# tries SCREEN: the tries in one screen, one session after another; the screens run side by side,
# each with its own X servers. The end times go to $work/SCREEN.times.
tries_in() {
    local screen=$1 try t0 reader_gone
    screen_work=$work/$screen
    mkdir -p "$screen_work"
    for try in $(seq "$tries"); do
        # The signal first and the X server a moment later, some of the times with the trace's
        # reader gone too: the signal ends the run, whatever the display does meanwhile.
        start "$screen-$try-signal-first" "$screen"
        sleep "0.$((RANDOM % 4))"
        if ((try % 2)); then
            kill -TERM "$velkor_pid" "$xvfb_pid" "$reader_pid"
            reader_gone=1
        else
            kill -TERM "$velkor_pid" "$xvfb_pid"
            reader_gone=
        fi
        t0=$(now_ms)
        ended "$t0"
        echo "$took_ms" >>"$work/$screen.times"
        wait "$xvfb_pid" 2>/dev/null
        xvfb_pid=
        [[ $status == 143 ]] || fail "SIGTERM with the X server ending ended with status $status, not 143"
        [[ $(said_lost) == 0 ]] || fail "the signal ended the run, yet the display's loss was said"
        [[ -n $reader_gone ]] || check_trace "signal 15"

        # The X server first and the signal a moment later: the loss of the display or the signal
        # ends the run, and the status and the trace say the same one.
        start "$screen-$try-display-first" "$screen"
        sleep "0.$((RANDOM % 4))"
        kill -TERM "$xvfb_pid" "$velkor_pid"
        t0=$(now_ms)
        ended "$t0"
        echo "$took_ms" >>"$work/$screen.times"
        wait "$xvfb_pid" 2>/dev/null
        xvfb_pid=
        case $status in
            143)
                check_trace "signal 15"
                [[ $(said_lost) == 0 ]] || fail "the signal ended the run, yet the display's loss was said"
                ;;
            0 | 2) check_closed ;;
            *) fail "the X server ending with SIGTERM ended with status $status, not 0, 2 or 143" ;;
        esac
    done

    # The X server ends alone (no signal to the program): the display's loss ends the run.
    start "$screen-display-alone" "$screen"
    t0=$(now_ms)
    kill -TERM "$xvfb_pid"
    ended "$t0"
    echo "$took_ms" >>"$work/$screen.times"
    wait "$xvfb_pid" 2>/dev/null
    xvfb_pid=
    check_closed

    # The window destroyed by another program, the X server going on: the server refuses the
    # program's next request for it, for which Xlib would end the process on the spot with the
    # train running. The run ends as the window's close does.
    start "$screen-window-destroyed" "$screen"
    t0=$(now_ms)
    xdotool search --name '^VELKOR' windowclose || fail "cannot destroy the window"
    ended "$t0"
    echo "$took_ms" >>"$work/$screen.times"
    gone
    check_closed "the X server refused a request for the window"

    # A frozen X server: it holds its connections open and answers nothing. SIGTERM still ends the
    # run in order.
    start "$screen-frozen" "$screen"
    kill -STOP "$xvfb_pid"
    sleep 0.3
    t0=$(now_ms)
    kill -TERM "$velkor_pid"
    ended "$t0"
    echo "$took_ms" >>"$work/$screen.times"
    gone
    [[ $status == 143 ]] || fail "SIGTERM with the X server frozen ended with status $status, not 143"
    check_trace "signal 15"
    echo "ok: $screen: $tries tries each way with the X server, one with the X server alone, one with the window destroyed, and a frozen one"
}

screens=()
for screen in "${SCREENS[@]}"; do
    tries_in "$screen" >"$work/$screen.log" 2>&1 &
    screens+=("$!")
done
failed=
for i in "${!SCREENS[@]}"; do
    wait "${screens[$i]}" || failed=1
    cat "$work/${SCREENS[$i]}.log"
done
[[ -z $failed ]] || { keep=1; exit 1; }

sorted=$(cat "$work"/*.times | sort -n)
count=$(wc -l <<<"$sorted")
echo "ok: every end came by itself: median $(sed -n "$(((count + 1) / 2))p" <<<"$sorted") ms, largest $(tail -1 <<<"$sorted") ms, from the outside"
echo "passed"
