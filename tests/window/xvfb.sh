# Sourced by the window tests. start_xvfb SIZE starts a virtual X server of that screen size
# (WIDTHxHEIGHT) on a display number it picks itself, and exports DISPLAY for it. It needs $work
# (the test's folder) and fail (the test's way of failing); the server's process is $xvfb_pid.
start_xvfb() {
    # A number left by an earlier server in the same folder would be read before the new one's
    # start empties the file, and the display named would be none.
    rm -f "$work/display"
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
