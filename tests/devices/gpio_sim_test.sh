#!/usr/bin/env bash
# The GPIO port device on a real kernel: a simulated GPIO chip of the kernel's gpio-sim module,
# made through configfs, driven by the real program on the real clock. The command lines are held
# at pull-up by the chip, so a line reads 0 only while the program drives it low, and the chip
# gives every line it gets back to its pull.
#
# - A run: the lines read the all-stop from the moment the program has them, show each command as
#   the trace has it, and the simulated sensor (the input's pull) ends the sensor wait.
# - Every way out (the run's end, SIGTERM, SIGINT, SIGSEGV, SIGTSTP) leaves the lines at the
#   all-stop; SIGKILL leaves them as they were, and then to their pulls. What a process left on the
#   lines is read from a copy of its line request that this test keeps, so the lines stay as the
#   process left them until the test has looked.
# - The messages for lines in use (by another VELKOR, by the kernel, by another program), for a
#   user without the right to the chip, for a missing chip and for a line the chip lacks.
# - The sensor's filter: no spike under 1 ms ends a sensor wait, every contact of 2 ms does (the
#   kernel's trace tells which edges the kernel itself reported); and the sensor wait sleeps until
#   the line changes.
#
#   bash gpio_sim_test.sh path/to/build/velkor
#   bash gpio_sim_test.sh --reason      only says why the test would be skipped (exit 77), if it would
#
# VELKOR_GPIO_HELPER names the test's helper (gpio_sim_helper); VELKOR_GPIO_VM names
# tools/gpio-vm/run, which runs the test inside a virtual machine where this kernel has no
# gpio-sim (in the folder VELKOR_GPIO_VM_WORK); VELKOR_GPIO_SWEEP=1 adds pulses of widths from
# 0.2 to 5 ms, for the figures of the filter (not a check).
#
# Exit status: 0 passed, 1 failed, 77 skipped (not root, or no gpio-sim in this kernel and no
# virtual machine asked for).
set -u
SKIP=77
skip() {
    echo "skipped: $*"
    exit $SKIP
}
fail() {
    echo "FAIL: $*"
    exit 1
}

reason_only=false
if [ "${1:-}" = "--reason" ]; then
    reason_only=true
    shift
fi
config=/sys/kernel/config

# Whether this machine's own kernel can make a simulated chip (only looked at with --reason).
sim_here() {
    [ "$(id -u)" -eq 0 ] || return 1
    [ -d $config/gpio-sim ] && return 0
    if $reason_only; then
        modprobe -n -q gpio-sim 2>/dev/null
        return
    fi
    command -v modprobe >/dev/null && modprobe gpio-sim 2>/dev/null
    [ -d $config ] && ! grep -q " $config configfs " /proc/mounts && mount -t configfs none $config 2>/dev/null
    [ -d $config/gpio-sim ]
}
if ! sim_here; then
    if [ -n "${VELKOR_GPIO_VM:-}" ]; then
        $reason_only && exit 0
        velkor=$(realpath "${1:?usage: gpio_sim_test.sh path/to/build/velkor}")
        exec "$VELKOR_GPIO_VM" "${VELKOR_GPIO_VM_WORK:-$(dirname "$velkor")/gpio-vm}" -- \
            bash "$(realpath "$0")" "$velkor"
    fi
    if [ "$(id -u)" -ne 0 ]; then
        why="making a simulated GPIO chip needs root"
    else
        why="this kernel has no gpio-sim (CONFIG_GPIO_SIM, with configfs mounted on $config)"
    fi
    skip "$why: ./test --gpio-vm runs it in a virtual machine on Debian's kernel"
fi
$reason_only && exit 0

velkor=$(realpath "${1:?usage: gpio_sim_test.sh path/to/build/velkor}")
helper=${VELKOR_GPIO_HELPER:-$(dirname "$velkor")/tests/gpio_sim_helper}
[ -x "$helper" ] || fail "no test helper $helper (VELKOR_GPIO_HELPER)"
ulimit -c 0

work=$(mktemp -d "${TMPDIR:-/tmp}/velkor-gpio-sim.XXXXXX")
chmod 755 "$work"
sim=$config/gpio-sim/velkor-$$
pids=()
cleanup() {
    for pid in "${pids[@]}"; do kill -CONT "$pid" 2>/dev/null; kill "$pid" 2>/dev/null; done
    wait 2>/dev/null
    [ -z "${gpio_number:-}" ] || echo 0 >$tracing/events/gpio/gpio_value/enable
    if [ -d "$sim" ]; then
        echo 0 >"$sim/live" 2>/dev/null
        rmdir "$sim"/gpio-bank0/line*/hog 2>/dev/null
        rmdir "$sim"/gpio-bank0/line* 2>/dev/null
        rmdir "$sim/gpio-bank0" "$sim" 2>/dev/null
    fi
    rm -rf "$work"
}
trap cleanup EXIT

# Twelve lines: bit 0 of the command on line 9, down to bit 7 on line 2, the arrival input on
# line 1; line 10 taken by the kernel (a hog), lines 0 and 11 free for another program.
mkdir "$sim" "$sim/gpio-bank0" || skip "cannot make a chip under $config/gpio-sim"
echo 12 >"$sim/gpio-bank0/num_lines"
mkdir "$sim/gpio-bank0/line10" "$sim/gpio-bank0/line10/hog"
echo kernel-hog >"$sim/gpio-bank0/line10/hog/name"
echo output-low >"$sim/gpio-bank0/line10/hog/direction"
echo 1 >"$sim/live" || fail "the simulated chip did not come alive"
chip=$(cat "$sim/gpio-bank0/chip_name")
lines=/sys/devices/platform/$(cat "$sim/dev_name")/$chip
[ -d "$lines" ] || fail "no sysfs folder $lines for the simulated chip"

command_pins=(9 8 7 6 5 4 3 2)
pins=9,8,7,6,5,4,3,2
input_pin=1
port="gpio:$chip:$pins/$input_pin"

# The command byte as the lines show it: read line by line, so a read that straddles a change of
# the command is a mix of two; a byte counts once two reads in a row agree.
lines_once() {
    local byte=0 bit value
    for bit in 0 1 2 3 4 5 6 7; do
        read -r value <"$lines/sim_gpio${command_pins[$bit]}/value"
        [ "$value" = 1 ] && byte=$((byte | 1 << bit))
    done
    echo $byte
}
lines_byte() {
    local last now
    last=$(lines_once)
    while now=$(lines_once) && [ "$now" != "$last" ]; do last=$now; done
    echo "$now"
}
hex() { printf 0x%02x "$1"; }
# What the test is at, for a failure's output.
step() { echo "-- $*"; }
pull() { echo "$2" >"$lines/sim_gpio$1/pull"; }

# Waits until the lines show `want` (decimal) while process `pid` lives. The bound is only for a
# program that hangs: it is far beyond any machine's slowness.
await_lines() {
    local want=$1 pid=$2 byte start=$SECONDS
    while :; do
        byte=$(lines_byte)
        [ "$byte" -eq "$want" ] && return 0
        kill -0 "$pid" 2>/dev/null || fail "the program ended before the lines showed $(hex "$want") (they show $(hex "$byte"))"
        ((SECONDS - start < 300)) || fail "the lines never showed $(hex "$want") (they show $(hex "$byte"))"
        sleep 0.01
    done
}
# Waits for a line of the file `file` that matches `pattern`, written by process `pid`.
await_line() {
    local file=$1 pattern=$2 pid=$3 start=$SECONDS
    until grep -q "$pattern" "$file" 2>/dev/null; do
        kill -0 "$pid" 2>/dev/null || fail "no '$pattern' in $file: $(cat "$file" 2>/dev/null)"
        ((SECONDS - start < 300)) || fail "no '$pattern' in $file"
        sleep 0.01
    done
}

# The commands the trace says the program wrote, in hex, one a line.
commands() { grep -o 'outport 0x378 0x[0-9a-f]*' "$1" | sed 's/outport 0x378 0x00/0x/'; }
# Every byte the lines show on the way from one command to the next (the run line off first and
# on last), from the all-stop of the request on.
steps() {
    local from=0 to c
    echo 0x00
    for c in $(commands "$1"); do
        to=$((c))
        [ $to -eq $from ] && continue
        if (((to ^ from) & ~0x40 & 0xff)); then
            ((from & 0x40)) && hex $((from & ~0x40)) && echo
            from=$((to & ~0x40))
            hex $from && echo
        fi
        ((to != from)) && hex $to && echo
        from=$to
    done
}
# Whether every line of `seen` is a line of `all`, in the same order.
in_order() {
    awk 'BEGIN { n = 0; i = 0 } NR == FNR { all[n++] = $0; next } { while (i < n && all[i] != $0) i++; if (i++ >= n) bad = 1 } END { exit bad }' "$2" "$1"
}

# A program in the background, with SIGINT and SIGQUIT at their defaults.
start() {
    local name=$1
    shift
    "$helper" exec "$velkor" --video=headless --realtime --port="$port" --trace="$name.trace" "$@" 2>"$name.err" &
    pid=$!
    pids+=("$pid")
    await_line "$name.trace" 'screen graphics' "$pid"
}
# A copy of the line request of process `pid`, kept until `release`.
keep() {
    "$helper" keep "$1" >keep.out &
    keeper=$!
    pids+=("$keeper")
    await_line keep.out kept "$keeper"
}
release() {
    kill "$keeper"
    wait "$keeper"
}

for pin in "${command_pins[@]}"; do pull "$pin" pull-up; done
pull $input_pin pull-down
[ "$(lines_byte)" -eq 255 ] || fail "the chip's pull-ups do not show on its free lines"

cd "$work" || fail "no work folder"
printf 'p,r,0,5\r\nk,' >plan.dat
# Past the title, 'g' and the plan; the script is used up at the run's end prompt, which ends the
# session (status 3).
printf 'key Space\nkey g\ntype plan\nkey Enter\n' >run.txt
# The same, and then nothing for a long time: the session ends by a signal.
printf 'key Space\nkey g\ntype plan\nkey Enter\nwait 3600000\nkey Space\n' >long.txt

# --- The messages of a program that cannot have the lines
step "the messages"
"$helper" hold "$chip" 11 other-program >hold11.out &
pids+=($!)
"$helper" hold "$chip" 0 "" >hold0.out &
pids+=($!)
await_line hold11.out held "${pids[-2]}"
await_line hold0.out held "${pids[-1]}"
refused() {
    local name=$1 where=$2 says=$3 status before
    shift 3
    before=$(lines_byte)
    "$@" "$velkor" --video=headless --script=run.txt --port="gpio:$where" 2>"$name.err"
    status=$?
    [ $status -eq 2 ] || fail "$name: the program ended with $status, not 2: $(cat "$name.err")"
    grep -q -- "$says" "$name.err" || fail "$name: the program did not say '$says': $(cat "$name.err")"
    [ "$(lines_byte)" -eq "$before" ] || fail "$name: the lines show $(hex "$(lines_byte)"), not $(hex "$before")"
}
refused "a line in use by the kernel" "$chip:9,8,7,6,5,4,3,10/1" "line 10 is in use by 'kernel-hog'"
refused "a line in use by another program" "$chip:9,8,7,6,5,4,3,11/1" "line 11 is in use by 'other-program'"
refused "a line in use by a program without a name" "$chip:9,8,7,6,5,4,3,0/1" \
    "line 0 is in use by the kernel or another program"
refused "a line the chip lacks" "$chip:9,8,7,6,5,4,3,40/1" "line 40 is not on $chip, whose lines are 0 to 11"
refused "a missing chip" "gpiochip999:$pins/1" "gpiochip999.*No such file or directory.*gpiodetect"
refused "no right to the chip" "$chip:$pins/1" "Permission denied.*add yourself to the gpio group" \
    "$helper" exec --nobody

# --- A run to its end: the lines at every step, as the trace has the commands
step "a run to its end"
"$helper" watch "$lines" $pins >run.watch &
watcher=$!
pids+=("$watcher")
start run --script=run.txt
[ "$(lines_byte)" -eq 0 ] || fail "the lines show $(hex "$(lines_byte)") before any command, not the all-stop"
refused "lines in use by another VELKOR" "$chip:$pins/1" "line 9 is in use by 'velkor'"
await_lines $((0x45)) "$pid"
pull $input_pin pull-up # the train arrives
wait "$pid"
status=$?
[ $status -eq 3 ] || fail "the run ended with status $status, not 3 (the script used up): $(cat run.err)"
pull $input_pin pull-down
await_lines 255 "$watcher"
kill "$watcher"
wait "$watcher"
grep -q 'inport 0x379 0x0008' run.trace || fail "the trace never read the arrival"
[ "$(commands run.trace | head -1)" = 0x45 ] && [ "$(commands run.trace | tail -1)" = 0x00 ] ||
    fail "the commands were not those of the plan: $(commands run.trace | tr '\n' ' ')"
{ echo 0xff; steps run.trace; echo 0xff; } >run.steps
in_order run.watch run.steps ||
    fail "the lines showed $(tr '\n' ' ' <run.watch), not the steps of the trace's commands: $(tr '\n' ' ' <run.steps)"
for byte in 0x00 0x45; do
    grep -qx $byte run.watch || fail "the lines never showed $byte: $(tr '\n' ' ' <run.watch)"
done
[ "$(tail -2 run.watch | tr '\n' ' ')" = "0x00 0xff " ] ||
    fail "the lines were not given back at the all-stop: $(tr '\n' ' ' <run.watch)"

# --- The sensor's filter, and how often the sensor wait wakes
step "the sensor's filter"
for _ in $(seq 200); do printf 'p,r,0,5\r\np,r,0,2\r\n'; done >rides.dat
printf 'k,' >>rides.dat
printf 'key Space\nkey g\ntype rides\nkey Enter\nwait 3600000\nkey Space\n' >rides.txt
start rides --script=rides.txt
await_lines $((0x45)) "$pid"
# The wake-ups of the program's threads (each sleep that ended) over two seconds of the wait.
wakeups() {
    local total=0 n status
    for status in /proc/$1/task/*/status; do
        n=$(awk '/^voluntary_ctxt_switches/ { print $2 }' "$status")
        total=$((total + n))
    done
    echo $total
}
before=$(wakeups "$pid")
sleep 2
woke=$(($(wakeups "$pid") - before))
echo "the sensor wait woke $woke times in 2 s"
input=$lines/sim_gpio$input_pin/pull
# Pulses of each width on the input, each given a second to end the wait (figures, not a check).
if [ "${VELKOR_GPIO_SWEEP:-}" = 1 ]; then
    widths=()
    for _ in 1 2 3; do for w in $(seq 200 200 5000); do widths+=("$w"); done; done
    "$helper" pulses "$lines" $pins "$input" 1000 "${widths[@]}" >sweep.out || fail "the pulses failed"
    awk '{ n[$2]++; if ($5 == "taken") t[$2]++ }
         $5 == "taken" && (min == "" || $4 < min) { min = $4 }
         $5 == "missed" && $3 > max { max = $3 }
         END { for (w = 200; w <= 5000; w += 200) printf "pulse %4d us: %d of %d taken\n", w, t[w], n[w]
               printf "the narrowest pulse taken: at most %s us; the widest missed: at least %s us\n",
                   min == "" ? "none" : min, max == "" ? "none" : max }' sweep.out
fi
# What the kernel reported of each pulse, from its trace: the input's level as its interrupt's
# thread read it for an edge event, 1 for a rise and 0 for a fall. Under emulation that thread can
# run late: a rise whose thread runs after the fall is reported as a fall alone, and the simulated
# chip drops an edge that comes while the thread for the one before still runs (a real chip keeps
# it). Each pulse's line: "N RISE FALL", 1 where the kernel reported the edge.
kernel_saw() {
    [ -n "$gpio_number" ] || return 0
    awk -v gpio="$gpio_number" '/tracing_mark_write: velkor pulse / { n = $NF; pulses[n] = 1 }
         $0 ~ "gpio_value: " gpio " get 1" && n != "" { rise[n] = 1 }
         $0 ~ "gpio_value: " gpio " get 0" && n != "" { fall[n] = 1 }
         END { for (p in pulses) print p, rise[p] + 0, fall[p] + 0 }' $tracing/trace | sort -n
}
tracing=/sys/kernel/tracing
gpio_number=""
grep -q " $tracing tracefs " /proc/mounts || mount -t tracefs none $tracing 2>/dev/null
for d in /sys/class/gpio/gpiochip*; do
    [ "$(readlink -f "$d/device")" = "$(readlink -f "$lines/..")" ] && gpio_number=$((${d##*gpiochip} + input_pin))
done
if [ -n "$gpio_number" ] && [ -d $tracing/events/gpio/gpio_value ]; then
    echo "gpio == $gpio_number" >$tracing/events/gpio/gpio_value/filter
    echo 1 >$tracing/events/gpio/gpio_value/enable
else
    gpio_number=""
fi
# Spikes under 1 ms: none may end the wait, but one that the machine's own slowness stretched to
# 1 ms or more, and one whose fall the kernel did not report. Then a contact of 20 ms, which ends it.
spikes=()
for _ in 1 2; do for w in $(seq 100 50 900); do spikes+=("$w"); done; done
[ -z "$gpio_number" ] || echo >$tracing/trace
arrivals=$(grep -c 'inport 0x379 0x0008' rides.trace)
"$helper" pulses "$lines" $pins "$input" 30 "${spikes[@]}" >spikes.out || fail "the spikes failed"
kernel_saw >spikes.kernel
"$helper" pulses "$lines" $pins "$input" 300000 20000 >contact.out || fail "the contact failed"
grep -q taken contact.out || fail "a contact of 20 ms did not end the sensor wait"
long=$(awk '$4 >= 1000' spikes.out | wc -l)
unended=$(awk '$2 == 1 && $3 == 0' spikes.kernel | wc -l)
taken=$(($(grep -c 'inport 0x379 0x0008' rides.trace) - arrivals - 1))
echo "spikes of 0.1 to 0.9 ms: $taken of ${#spikes[@]} taken ($long stretched to 1 ms or more, $unended without the kernel's fall)"
((taken <= long + unended)) || fail "spikes under 1 ms ended the sensor wait: $(paste -d ' ' spikes.out spikes.kernel | tr '\n' ' ')"
# Contacts of 2 ms and more: each ends the wait, but one whose rise the kernel did not report.
contacts=()
for _ in 1 2; do for w in $(seq 2000 100 3000); do contacts+=("$w"); done; done
[ -z "$gpio_number" ] || echo >$tracing/trace
"$helper" pulses "$lines" $pins "$input" 20000 "${contacts[@]}" >contacts.out || fail "the contacts failed"
kernel_saw >contacts.kernel
missed=$(grep -c missed contacts.out)
unseen=$(awk '$2 == 0' contacts.kernel | wc -l)
# The pulses' lines beside the kernel's, for the contacts it reported and the program missed.
wrongly=$(paste -d ' ' contacts.out contacts.kernel | awk '$5 == "missed" && ($7 == 1 || NF < 7)' | wc -l)
echo "contacts of 2 to 3 ms: $missed of ${#contacts[@]} missed ($unseen whose rise the kernel did not report)"
[ "$wrongly" -eq 0 ] ||
    fail "contacts of 2 ms and more did not end the sensor wait: $(paste -d ' ' contacts.out contacts.kernel | grep missed | tr '\n' ' ')"
# A wait that read the input every millisecond would have woken some 2000 times.
((woke < 200)) || fail "the sensor wait woke $woke times in 2 s: it polls instead of sleeping until the input changes"
kill -TERM "$pid"
wait "$pid"
[ $? -eq 143 ] || fail "the run on the long plan did not end by its SIGTERM: $(cat rides.err)"

# --- Every other way out, from the middle of a run's sensor wait
for way in TERM INT SEGV TSTP KILL; do
    step "SIG$way in a run"
    start $way --script=long.txt
    await_lines $((0x45)) "$pid"
    keep "$pid"
    kill -$way "$pid"
    if [ $way = TSTP ]; then
        state=""
        while [ "$state" != T ]; do
            kill -0 "$pid" 2>/dev/null || fail "SIGTSTP ended the program"
            state=$(awk '{ print $3 }' "/proc/$pid/stat")
            sleep 0.01
        done
        [ "$(lines_byte)" -eq 0 ] || fail "SIGTSTP stopped the program with $(hex "$(lines_byte)") on the lines"
        kill -CONT "$pid"
        kill -TERM "$pid"
    fi
    wait "$pid"
    status=$?
    case $way in
        TERM | TSTP) want=143 ;;
        INT) want=130 ;;
        SEGV) want=139 ;;
        KILL) want=137 ;;
    esac
    [ $status -eq $want ] || fail "SIG$way: the program ended with $status, not $want: $(cat $way.err)"
    left=$(lines_byte)
    if [ $way = KILL ]; then
        # Nothing runs when the process is killed: the lines hold the running command until the
        # kernel gives them back to their pulls.
        [ "$left" -eq $((0x45)) ] || fail "SIGKILL: the lines show $(hex "$left"), not the command in force"
    else
        [ "$left" -eq 0 ] || fail "SIG$way: the program left $(hex "$left") on the lines, not the all-stop"
    fi
    release
    [ "$(lines_byte)" -eq 255 ] || fail "SIG$way: the lines were not given back to their pulls"
done
grep -q 'the all-stop was sent to the port' SEGV.err || fail "the crash did not say that it stopped the train: $(cat SEGV.err)"

echo "passed: $port"
