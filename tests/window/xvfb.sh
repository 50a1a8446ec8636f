# Sourced by the window tests: start_xvfb SIZE starts a virtual X server of that screen size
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
