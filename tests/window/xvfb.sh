# Sourced by the window tests. start_xvfb SIZE starts a virtual X server of that screen size
# (WIDTHxHEIGHT) on a display number it picks itself, and exports DISPLAY for it. It needs $work
# (the test's folder) and fail (the test's way of failing); the server's process is $xvfb_pid, what
# it says on standard error is in $work/display.*.log.
start_xvfb() {
    # The server writes its number and a newline to descriptor 3, into a file of this start alone,
    # made empty here before the server starts: a file that an earlier server wrote to (or one that
    # is started meanwhile) would be emptied by a redirection of the background command itself only
    # in its child, at a moment of the child's own, and read before that or while it is emptied.
    local number_file number=
    number_file=$(mktemp "$work/display.XXXXXX") || fail "cannot make a file in $work"
    Xvfb -displayfd 3 -screen 0 "$1x24" -nolisten tcp 3>>"$number_file" 2>"$number_file.log" &
    xvfb_pid=$!
    # A minute at most, however busy the machine: the number is there once its line is whole.
    for _ in $(seq 600); do
        read -r number <"$number_file" && [[ $number =~ ^[0-9]+$ ]] && break
        number=
        kill -0 "$xvfb_pid" 2>/dev/null || fail "Xvfb did not start: $(cat "$number_file.log")"
        sleep 0.1
    done
    [[ -n $number ]] || fail "Xvfb gave no display number"
    DISPLAY=:$number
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

# press_close WINDOW: the close button, as a window manager sends it when it is pressed (a
# WM_DELETE_WINDOW client message). Prints the moment it was sent, in ms of the real-time clock.
press_close() {
    python3 - "$1" <<'EOF' || fail "cannot send the window its close request"
import ctypes, sys, time
x11 = ctypes.CDLL("libX11.so.6")
x11.XOpenDisplay.restype = ctypes.c_void_p
x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
x11.XInternAtom.restype = ctypes.c_ulong
x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
class ClientMessage(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                ("format", ctypes.c_int), ("data", ctypes.c_long * 5)]
class Event(ctypes.Union):
    _fields_ = [("xclient", ClientMessage), ("pad", ctypes.c_long * 24)]
x11.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long, ctypes.POINTER(Event)]
x11.XFlush.argtypes = [ctypes.c_void_p]
x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
display = x11.XOpenDisplay(None)
if not display:
    sys.exit("cannot open the display")
event = Event()
event.xclient.type = 33  # ClientMessage
event.xclient.window = int(sys.argv[1])
event.xclient.message_type = x11.XInternAtom(display, b"WM_PROTOCOLS", 0)
event.xclient.format = 32
event.xclient.data[0] = x11.XInternAtom(display, b"WM_DELETE_WINDOW", 0)
x11.XSendEvent(display, event.xclient.window, 0, 0, ctypes.byref(event))
x11.XFlush(display)
print(int(time.time() * 1000))
x11.XCloseDisplay(display)
EOF
}

# show_session DIR [LINES]: what a failed test shows of the session that ran in DIR: its trace (with
# LINES, only its last LINES lines and no status reads) and its standard error.
show_session() {
    echo "--- trace"
    if [[ -n ${2:-} ]]; then
        grep -v ' inport ' "$1/trace.txt" 2>/dev/null | tail -"$2"
    else
        cat "$1/trace.txt" 2>/dev/null
    fi
    echo "--- standard error"; cat "$1/stderr.txt" 2>/dev/null
}

# begin_window_test NAME: the start of a window test. Skips it (status 77) when Xvfb or xdotool is
# missing; makes its folder $work (velkor-NAME.XXXXXX under the temporary folder); and at the
# test's exit kills the program and the server that $velkor_pid and $xvfb_pid name, and removes
# the folder.
begin_window_test() {
    local tool
    for tool in Xvfb xdotool; do
        command -v "$tool" >/dev/null || { echo "skipped: $tool is not installed"; exit 77; }
    done
    work=$(mktemp -d "${TMPDIR:-/tmp}/velkor-$1.XXXXXX")
    xvfb_pid=
    velkor_pid=
    trap end_window_test EXIT
}

end_window_test() {
    [[ -n $velkor_pid ]] && kill -KILL "$velkor_pid" 2>/dev/null && wait "$velkor_pid" 2>/dev/null
    [[ -n $xvfb_pid ]] && kill -TERM "$xvfb_pid" 2>/dev/null && wait "$xvfb_pid" 2>/dev/null
    rm -rf "$work"
}
