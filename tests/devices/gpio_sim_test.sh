#!/usr/bin/env bash
# The GPIO port device on a real kernel: a simulated GPIO chip of the kernel's gpio-sim module,
# made through configfs, driven by the real program. The command lines are held at pull-up by the
# chip, so a line reads 0 only while the program drives it low: the lines must read the all-stop
# from the moment the program has them, show the run command, and go back to the all-stop when the
# simulated sensor (the input's pull) reports the arrival. A second program asking for the same
# lines is told who holds them; a chip that is not there is named; a SIGTERM in the middle of a run
# ends it with the all-stop.
#
#   bash gpio_sim_test.sh path/to/build/velkor
#
# Exit status: 0 passed, 1 failed, 77 skipped (not root, or no gpio-sim in this kernel).
set -u

velkor=$(realpath "${1:?usage: gpio_sim_test.sh path/to/build/velkor}")
SKIP=77
skip() {
    echo "skipped: $*"
    exit $SKIP
}
fail() {
    echo "FAIL: $*"
    exit 1
}

[ "$(id -u)" -eq 0 ] || skip "making a simulated GPIO chip needs root"
config=/sys/kernel/config
if [ ! -d $config/gpio-sim ]; then
    command -v modprobe >/dev/null && modprobe gpio-sim 2>/dev/null
    [ -d $config ] && ! mountpoint -q $config && mount -t configfs none $config 2>/dev/null
fi
[ -d $config/gpio-sim ] ||
    skip "this kernel has no gpio-sim (CONFIG_GPIO_SIM, with configfs mounted on $config): nothing to try the GPIO device on"

work=$(mktemp -d "${TMPDIR:-/tmp}/velkor-gpio-sim.XXXXXX")
sim=$config/gpio-sim/velkor-$$
pids=()
cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null; done
    wait 2>/dev/null
    if [ -d "$sim" ]; then
        echo 0 >"$sim/live" 2>/dev/null
        rmdir "$sim"/gpio-bank0/line* 2>/dev/null
        rmdir "$sim/gpio-bank0" "$sim" 2>/dev/null
    fi
    rm -rf "$work"
}
trap cleanup EXIT

mkdir "$sim" "$sim/gpio-bank0" || skip "cannot make a chip under $config/gpio-sim"
echo 10 >"$sim/gpio-bank0/num_lines"
echo 1 >"$sim/live" || fail "the simulated chip did not come alive"
chip=$(cat "$sim/gpio-bank0/chip_name")
lines=/sys/devices/platform/$(cat "$sim/dev_name")/$chip
[ -d "$lines" ] || fail "no sysfs folder $lines for the simulated chip"

# Bit 0 on line 9, down to bit 7 on line 2, the arrival input on line 1: the order is the list's.
command_pins=(9 8 7 6 5 4 3 2)
input_pin=1
port="gpio:$chip:9,8,7,6,5,4,3,2/1"

# The command byte as the lines show it.
lines_byte() {
    local byte=0 bit
    for bit in 0 1 2 3 4 5 6 7; do
        [ "$(cat "$lines/sim_gpio${command_pins[$bit]}/value")" = 1 ] && byte=$((byte | 1 << bit))
    done
    echo $byte
}
pull() { echo "$2" >"$lines/sim_gpio$1/pull"; }

# Waits until the lines show `want` (decimal), for at most 30 s; a running command other than
# `running` seen on the way fails.
await_lines() {
    local want=$1 running=$2 pid=$3 byte
    for _ in $(seq 3000); do
        byte=$(lines_byte)
        [ "$byte" -eq "$want" ] && return 0
        if ((byte & 0x40)) && [ "$byte" -ne "$running" ]; then
            fail "the lines ran the train with $(printf 0x%02x "$byte"), which no command said"
        fi
        kill -0 "$pid" 2>/dev/null || fail "the program ended before the lines showed $(printf 0x%02x "$want")"
        sleep 0.01
    done
    fail "the lines never showed $(printf 0x%02x "$want") (they show $(printf 0x%02x "$(lines_byte)"))"
}

for pin in "${command_pins[@]}"; do pull "$pin" pull-up; done
pull $input_pin pull-down
[ "$(lines_byte)" -eq 255 ] || fail "the chip's pull-ups do not show on its free lines"

cd "$work" || fail "no work folder"
printf 'p,r,0,5\r\nk,' >plan.dat
# The run starts about 4 s in; its end prompt's key comes at 30 s, the menu's ESC and 'a' after it.
printf 'key Space\nkey g\ntype plan\nkey Enter\nwait 30000\nkey Space\nwait 3000\nkey Esc a Space\n' >run.txt

# --- a run to its end
"$velkor" --video=headless --realtime --port="$port" --script=run.txt --trace=trace.txt 2>err.txt &
pid=$!
pids+=("$pid")
for _ in $(seq 500); do
    grep -q 'screen graphics' trace.txt 2>/dev/null && break
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.01
done
kill -0 "$pid" 2>/dev/null || fail "the program did not start: $(cat err.txt)"
[ "$(lines_byte)" -eq 0 ] || fail "the lines show $(printf 0x%02x "$(lines_byte)") before any command, not the all-stop"

# The same lines asked for again.
"$velkor" --video=headless --script=run.txt --port="$port" 2>busy.txt
status=$?
[ $status -eq 2 ] || fail "a second program on the same lines ended with $status, not 2"
grep -q "line 9 is in use by 'velkor'" busy.txt || fail "the second program did not say who holds the lines: $(cat busy.txt)"

await_lines $((0x45)) $((0x45)) "$pid"
pull $input_pin pull-up # the train arrives
await_lines 0 $((0x45)) "$pid"
kill -0 "$pid" 2>/dev/null || fail "the program ended before its end prompt"
wait "$pid"
status=$?
[ $status -eq 0 ] || fail "the run ended with status $status: $(cat err.txt)"
grep -q 'inport 0x379 0x0008' trace.txt || fail "the trace never read the arrival"
[ "$(grep -o 'outport 0x378 0x[0-9a-f]*' trace.txt | tr '\n' ' ')" = "outport 0x378 0x0045 outport 0x378 0x0000 outport 0x378 0x0000 " ] ||
    fail "the commands were not those of the plan: $(grep outport trace.txt)"

# --- a signal in the middle of a run
pull $input_pin pull-down
"$velkor" --video=headless --realtime --port="$port" --script=run.txt --trace=signal.txt 2>err.txt &
pid=$!
pids+=("$pid")
await_lines $((0x45)) $((0x45)) "$pid"
kill -TERM "$pid"
wait "$pid"
status=$?
[ $status -eq 143 ] || fail "a SIGTERM in the run ended the program with $status, not 143"
[ "$(grep -o 'outport 0x378 0x[0-9a-f]*' signal.txt | tail -1)" = "outport 0x378 0x0000" ] ||
    fail "the program did not put the all-stop on before its end: $(grep outport signal.txt)"

# --- a chip that is not there
"$velkor" --video=headless --script=run.txt --port=gpio:gpiochip999:9,8,7,6,5,4,3,2/1 2>missing.txt
status=$?
[ $status -eq 2 ] || fail "a missing chip ended the program with $status, not 2"
grep -q 'gpiochip999.*No such file or directory.*gpiodetect' missing.txt || fail "the missing chip was not named: $(cat missing.txt)"

echo "passed: $port"
