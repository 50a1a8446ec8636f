# Sourced by the window tests. start_xvfb SIZE starts a virtual X server of that screen size
# (WIDTHxHEIGHT) on a display number it picks itself, and exports DISPLAY for it. It needs $work
# (the test's folder) and fail (the test's way of failing); the server's process is $xvfb_pid.
start_xvfb() {
    Xvfb -displayfd 3 -screen 0 "$1x24" -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
    xvfb_pid=$!
    for _ in $(seq 100); do
        [[ -s $work/display ]] && break
        kill -0 "$xvfb_pid" 2>/dev/null || fail "Xvfb did not start: $(cat "$work/xvfb.log")"
        sleep 0.1
    done
    [[ -s $work/display ]] || fail "Xvfb gave no display number"
    DISPLAY=:$(tr -dc 0-9 <"$work/display")
    export DISPLAY
    unset WAYLAND_DISPLAY
}

# await_window: the window of the velkor just started, found by its title and focused, in $window.
await_window() {
    window=$(timeout 20 xdotool search --sync --onlyvisible --name '^VELKOR' 2>/dev/null | head -1)
    [[ -n $window ]] || fail "no window titled VELKOR appeared"
    xdotool windowfocus --sync "$window" || fail "cannot focus the window"
}

# await_end: waits up to 15 s for velkor ($velkor_pid) to end by itself; its status in $status.
await_end() {
    for _ in $(seq 150); do
        kill -0 "$velkor_pid" 2>/dev/null || break
        sleep 0.1
    done
    kill -0 "$velkor_pid" 2>/dev/null && fail "velkor is still running"
    wait "$velkor_pid"
    status=$?
    velkor_pid=
}
