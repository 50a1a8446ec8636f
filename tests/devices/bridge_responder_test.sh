#!/usr/bin/env bash
# The responder of docs/serial-bridge.md stands in for the board: socat's two linked pseudo-terminals,
# tools/bridge-responder at one end, and at the other a session that runs the train to a station,
# waits for its arrival and ends; and then the responder and socat end too.
set -u
velkor=$1
root=$(cd "$(dirname "$0")/../.." && pwd)
for tool in socat python3; do
    command -v "$tool" >/dev/null || { echo "skipped: $tool is not installed"; exit 77; }
done
dir=$(mktemp -d)
socat_pid=""
responder_pid=""
finish() {
    [ -n "$responder_pid" ] && kill "$responder_pid" 2>/dev/null
    [ -n "$socat_pid" ] && kill "$socat_pid" 2>/dev/null
    rm -rf "$dir"
}
trap finish EXIT

socat pty,raw,echo=0,link="$dir/b",wait-slave pty,raw,echo=0,link="$dir/a",wait-slave 2>"$dir/socat.txt" &
socat_pid=$!
for _ in $(seq 200); do [ -e "$dir/b" ] && break; sleep 0.05; done
[ -e "$dir/b" ] || { echo "socat made no pseudo-terminal:"; cat "$dir/socat.txt"; exit 1; }
"$root/tools/bridge-responder" --travel=0.5 "$dir/b" >"$dir/responder.txt" 2>&1 &
responder_pid=$!
for _ in $(seq 200); do grep -q '^answering' "$dir/responder.txt" && [ -e "$dir/a" ] && break; sleep 0.05; done

mkdir "$dir/work"
printf 'p,r,0,5\nk,' >"$dir/work/plan.dat"
printf 'key Space\nkey g\nwait 3000\ntype plan\nkey Enter\nwait 10000\nkey Space\nwait 3000\nkey Esc a Space\n' \
    >"$dir/script.txt"
(cd "$dir/work" && timeout 60 "$velkor" --video=headless --port=serial:"$dir/a" --script="$dir/script.txt" \
    --trace="$dir/trace.txt") 2>"$dir/stderr.txt"
status=$?

fail() {
    echo "$1"
    echo "--- velkor's standard error:"; cat "$dir/stderr.txt"
    echo "--- the responder:"; cat "$dir/responder.txt"
    exit 1
}
[ "$status" -eq 0 ] || fail "velkor ended with status $status"
[ -s "$dir/stderr.txt" ] && fail "velkor complained"
grep -q '^command 0x45$' "$dir/responder.txt" || fail "the run to station 5 never reached the responder"
grep -q '^arrived at 5$' "$dir/responder.txt" || fail "the responder's train never arrived"
grep -Eq ' inport 0x379 0x[0-9a-f]{3}[89a-f]' "$dir/trace.txt" ||
    fail "the program never read the arrival"
echo "ok: the responder answered the session and its arrival ended the wait"

# Closing the line ends the responder and socat: nothing is left running.
for _ in $(seq 100); do
    kill -0 "$socat_pid" 2>/dev/null || kill -0 "$responder_pid" 2>/dev/null || break
    sleep 0.05
done
kill -0 "$socat_pid" 2>/dev/null && fail "socat goes on after VELKOR closed the line"
kill -0 "$responder_pid" 2>/dev/null && fail "the responder goes on after VELKOR closed the line"
socat_pid=""
responder_pid=""
echo "ok: the responder and socat ended with the line"
