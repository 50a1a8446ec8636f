#!/usr/bin/env python3
"""VELKOR's figures in one table: what its waits cost, how soon a key or the bridge's "arrived"
reaches the port, its start, its end, its memory, and the headless clock's speed, each the median
of several runs with their spread, beside a plain busy loop measured in the same run (and DOSBox
running the original's kind of busy loop, where an anchor script for it is given).

    python3 bench/side_by_side.py build/velkor [--repeats N] [--write docs/performance.md]
                                               [--dosbox-anchor DIR] [--seconds N]

Every figure comes from the outside, as a user's machine sees the program: the CPU time of its
threads (/proc/PID/task/*/schedstat) and their wake-ups (context switches) over a stretch where it
only waits, its peak RSS, the moment its first frame is on the screen, the moments its commands
reach a serial bridge that this script plays on a pseudo-terminal, a key faked in the window to its
port write (build/bench/key_latency), a stop request to the process's end; and beside them the
benchmarks built with it (serial_latency, wait_bench, headless_bench). The window runs on private
Xvfb servers. Needs Xvfb, xdotool and python3; DOSBox and nasm for the anchor. Prints the machine,
the date and the tables in Markdown; --write puts them in place in the given file, between its
lines "<!-- figures -->" and "<!-- /figures -->".
"""
import argparse
import os
import pty
import pwd
import re
import select
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import threading
import time
import tty

from x11 import X11

HERE = os.path.dirname(os.path.abspath(__file__))
EXAMPLES = os.path.join(HERE, "..", "examples")

# Where each wait is reached by a key script, and the moment (in seconds from the start) from which
# the program sits in it: the title at once; the main menu after the title's key; the automatic
# run of priklad.dat, whose first step waits for the sensor (the simulated train takes six
# seconds to its station) and whose second counts down ten seconds (with a train that arrives at
# once); manual control; the file list, the viewer and the editor of the file menu.
LEAD_IN = "wait 1500\nkey Space\nwait 3000\n"
WAITS = [
    ("title", "wait 60000\nkey Space\n", "sim", 1.0),
    ("main menu", "wait 1500\nkey Space\nwait 60000\n", "sim", 3.0),
    ("countdown", LEAD_IN + "key g\nwait 3000\ntype priklad\nkey Enter\nwait 60000\n", "sim:instant", 11.0),
    ("sensor wait on sim", LEAD_IN + "key g\nwait 3000\ntype priklad\nkey Enter\nwait 60000\n", "sim", 10.3),
    ("manual control", LEAD_IN + "key r\nwait 60000\n", "sim", 11.5),
    ("file list", LEAD_IN + "key p\nwait 3000\nkey z\nwait 60000\n", "sim", 9.5),
    ("viewer", LEAD_IN + "key p\nwait 3000\nkey p\nwait 2000\ntype priklad\nkey Enter\nwait 60000\n", "sim", 10.5),
    ("editor", LEAD_IN + "key p\nwait 3000\nkey o\nwait 2000\ntype novy\nkey Enter\nwait 60000\n", "sim", 10.5),
]
# The sensor wait on the simulated train lasts about six seconds from 9.8 s on.
LONGEST = {"sensor wait on sim": 5.5, "countdown": 8.0}


def cpu_seconds(pid):
    """The CPU time of every thread of a process so far, to the nanosecond."""
    total = 0
    try:
        for task in os.listdir(f"/proc/{pid}/task"):
            with open(f"/proc/{pid}/task/{task}/schedstat") as f:
                total += int(f.read().split()[0])
    except (FileNotFoundError, ProcessLookupError):
        pass
    return total / 1e9


def switches(pid):
    """The context switches of every thread of a process so far: each one a wake-up."""
    total = 0
    try:
        for task in os.listdir(f"/proc/{pid}/task"):
            with open(f"/proc/{pid}/task/{task}/status") as f:
                total += sum(int(line.split()[1]) for line in f if "ctxt_switches" in line)
    except (FileNotFoundError, ProcessLookupError):
        pass
    return total


def cpu_share(pid, start, seconds, t0):
    """The share of one core that `pid` takes from `start` to `start + seconds` after `t0`, and its
    wake-ups a second."""
    time.sleep(max(0.0, t0 + start - time.monotonic()))
    c0, s0, w0 = cpu_seconds(pid), switches(pid), time.monotonic()
    time.sleep(seconds)
    c1, s1, w1 = cpu_seconds(pid), switches(pid), time.monotonic()
    return 100.0 * (c1 - c0) / (w1 - w0), (s1 - s0) / (w1 - w0)


class Xvfb:
    def __init__(self, background_white=False):
        r, w = os.pipe()
        args = ["Xvfb", "-displayfd", str(w), "-screen", "0", "1600x1200x24", "-nolisten", "tcp"]
        if background_white:
            args.append("-wr")
        self.proc = subprocess.Popen(args, pass_fds=(w,), stderr=subprocess.DEVNULL)
        os.close(w)
        number = b""
        while not number.endswith(b"\n"):
            chunk = os.read(r, 16)
            if not chunk:
                raise SystemExit("Xvfb did not start")
            number += chunk
        os.close(r)
        self.display = ":" + number.decode().strip()

    def close(self):
        self.proc.terminate()
        self.proc.wait()


def session_dir():
    d = tempfile.mkdtemp(prefix="velkor-bench.")
    for name in os.listdir(EXAMPLES):
        if os.path.isfile(os.path.join(EXAMPLES, name)):  # the timetables, not the layouts' folder
            shutil.copy(os.path.join(EXAMPLES, name), d)
    return d


def start_velkor(velkor, script, port, display=None, extra=(), user=None):
    """`user`: (uid, gid, home) to run the program as, in a session folder of its own."""
    d = session_dir()
    with open(os.path.join(d, "s.txt"), "w") as f:
        f.write(script)
    env = dict(os.environ)
    env.setdefault("SDL_AUDIODRIVER", "dummy")
    ids = {}
    if user:
        uid, gid, home = user
        for name in [d] + [os.path.join(d, n) for n in os.listdir(d)]:
            os.chown(name, uid, gid)
        env["HOME"] = home
        for variable in ("XDG_CACHE_HOME", "XCOMPOSECACHE"):
            env.pop(variable, None)
        ids = {"user": uid, "group": gid, "extra_groups": []}
    if display:
        env["DISPLAY"] = display
        args = [velkor, "--script=s.txt", f"--port={port}", *extra]
    else:
        env.pop("DISPLAY", None)
        args = [velkor, "--video=headless", "--realtime", "--script=s.txt", f"--port={port}", *extra]
    proc = subprocess.Popen(args, cwd=d, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, **ids)
    proc.workdir = d
    return proc


def end(proc):
    """Ends a session with SIGTERM; returns its peak RSS in MB."""
    if proc.poll() is None:
        proc.send_signal(signal.SIGTERM)
    _, _, usage = os.wait4(proc.pid, 0)
    proc.returncode = 0
    shutil.rmtree(proc.workdir, ignore_errors=True)
    return usage.ru_maxrss / 1024.0


def measure_waits(velkor, display, seconds):
    """Every wait at once, each in its own session; with a busy loop beside them."""
    results, threads = {}, []
    procs = []
    t0 = time.monotonic()
    for name, script, port, start in WAITS:
        proc = start_velkor(velkor, script, port, display)
        procs.append(proc)
        span = min(seconds, LONGEST.get(name, seconds))

        def run(name=name, proc=proc, start=start, span=span):
            results[name] = cpu_share(proc.pid, start, span, t0)

        threads.append(threading.Thread(target=run))
    busy = subprocess.Popen([sys.executable, "-c", "import time\nwhile True: time.monotonic()"])

    def run_busy():
        results["busy loop"] = cpu_share(busy.pid, 3.0, seconds, t0)[0]

    threads.append(threading.Thread(target=run_busy))
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    busy.kill()
    busy.wait()
    rss = max(end(p) for p in procs)
    return results, rss


def first_frames(velkor, runs, as_user):
    """Milliseconds from starting the program to its window showing its first (black) frame, over a
    white root window: the window is centred, so a point just inside its corner turns black.

    as_user: the program runs as a user does, with a home of its own where Xlib's compose table is
    kept from the start before (one start first, not timed, keeps it); run by root, this script
    starts it as nobody for that. Otherwise as this process runs it: as root, Xlib keeps no table
    and reads the locale's anew at every start."""
    x = Xvfb(background_white=True)
    home = None
    try:
        x11 = X11(x.display)
        user = None
        if as_user and os.geteuid() == 0:
            nobody = pwd.getpwnam("nobody")
            home = tempfile.mkdtemp(prefix="velkor-bench-home.")
            os.chown(home, nobody.pw_uid, nobody.pw_gid)
            user = (nobody.pw_uid, nobody.pw_gid, home)
        elif not as_user and os.geteuid() != 0:
            return []
        times = []
        for run in range(runs + (1 if as_user else 0)):
            t0 = time.monotonic()
            proc = start_velkor(velkor, "wait 60000\nkey Space\n", "sim", x.display, user=user)
            while x11.pixel(170, 130) != 0 and time.monotonic() - t0 < 10:
                pass
            if run > 0 or not as_user:
                times.append(1000 * (time.monotonic() - t0))
            time.sleep(0.3)
            end(proc)
            time.sleep(0.2)
        return times
    finally:
        x.close()
        if home:
            shutil.rmtree(home, ignore_errors=True)


# The frames of the bridge's line, read from firmware/velkor-bridge/bridge_protocol.h.
TOOLS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tools")
sys.path.insert(0, TOOLS)
from bridge_protocol import PROTOCOL as BRIDGE, up_frame  # noqa: E402 (in tools/)


class Bridge(threading.Thread):
    """The serial bridge of docs/serial-bridge.md on a pseudo-terminal: answers every command frame
    at once (the arrival input low), notes when each command came, and reports "arrived" on
    request."""

    def __init__(self):
        super().__init__(daemon=True)
        self.master, slave = pty.openpty()
        tty.setraw(slave)
        self.path = os.ttyname(slave)
        self.slave = slave
        self.commands = []  # (time, byte): each command that changed the one in force (not a repeat)
        self.lock = threading.Lock()
        self.stopped = False
        self.latched = True
        self.pins = 0
        self.command = None  # the last command received
        self.arrived = False
        self.partial = []
        os.write(self.master, up_frame(BRIDGE.HELLO, BRIDGE.VERSION, latched=True) +
                 up_frame(BRIDGE.LATCHED, BRIDGE.CAUSE_POWER_ON, latched=True))

    def run(self):
        while not self.stopped:
            ready, _, _ = select.select([self.master], [], [], 0.1)
            if not ready:
                continue
            try:
                data = os.read(self.master, 64)
            except OSError:
                return
            now = time.monotonic()
            for b in data:
                if not self.partial and b != BRIDGE.DOWN_MARK:
                    continue
                self.partial.append(b)
                if len(self.partial) < BRIDGE.DOWN_SIZE:
                    continue
                kind, value = self.partial[1], self.partial[2]
                self.partial = []
                if kind == BRIDGE.ARM:
                    self.latched = False
                    os.write(self.master, up_frame(BRIDGE.ARMED, self.pins, self.arrived, self.latched))
                    continue
                changed = value != self.command
                self.command = value
                if value != self.pins:
                    self.arrived = False
                self.pins = 0 if self.latched else value
                os.write(self.master, up_frame(BRIDGE.ANSWER, self.pins, self.arrived, self.latched))
                # The program repeats a running command twenty times a second (the bridge's
                # watchdog): only a new one counts.
                if changed:
                    with self.lock:
                        self.commands.append((now, value))

    def arrive(self):
        t = time.monotonic()
        self.arrived = True
        os.write(self.master, up_frame(BRIDGE.REPORT, self.pins, True))
        return t

    def count(self):
        with self.lock:
            return len(self.commands)

    def wait_for(self, n, timeout):
        give_up = time.monotonic() + timeout
        while self.count() < n and time.monotonic() < give_up:
            time.sleep(0.0005)
        with self.lock:
            return self.commands[n - 1] if len(self.commands) >= n else None

    def close(self):
        self.stopped = True
        self.join()
        os.close(self.master)
        os.close(self.slave)


def key_latency(tool, display, keys, plain=False):
    """build/bench/key_latency on `display`: {what: (median, p99) in ms}, a key faked in the window
    to its port write, in manual control and in a run's sensor wait (or for a plain X client)."""
    env = dict(os.environ, DISPLAY=display)
    out = subprocess.run([tool, f"--keys={keys}", *(["--plain"] if plain else [])], env=env, capture_output=True,
                         text=True).stdout
    found = {}
    for m in re.finditer(r"port written, (.*?)(?: \(.*?\))?: median (\d+) us, p99 (\d+) us", out):
        found[m.group(1)] = (int(m.group(2)) / 1000.0, int(m.group(3)) / 1000.0)
    return found


def key_parts(tool, velkor, keys):
    """bench/key_path.py: {what: (the X server's part, the program's part) in ms, medians}, for each
    of key_latency's ways and its plain X client; empty without perf, or perf not allowed to record
    system calls."""
    if not shutil.which("perf"):
        return {}
    out = subprocess.run([sys.executable, os.path.join(HERE, "key_path.py"), velkor, f"--keys={keys}",
                          f"--tool={tool}"], capture_output=True, text=True).stdout
    found = {}
    for m in re.finditer(r"^(.*?)(?: \(.*?\))?: the X server's part median (\d+) us, the program's part median "
                         r"(\d+) us", out, re.M):
        found[m.group(1)] = (int(m.group(2)) / 1000.0, int(m.group(3)) / 1000.0)
    return found


def end_latency(velkor, samples, frozen):
    """Milliseconds from SIGTERM to the window's process gone, in the main menu; with `frozen`, its
    X server stopped (SIGSTOP) a moment before: it answers nothing and keeps its connections open."""
    times = []
    for _ in range(samples):
        x = Xvfb()
        proc = start_velkor(velkor, "wait 1000\nkey Space\nwait 600000\n", "sim", x.display)
        time.sleep(2.0)
        if frozen:
            x.proc.send_signal(signal.SIGSTOP)
            time.sleep(0.3)
        t0 = time.monotonic()
        proc.send_signal(signal.SIGTERM)
        proc.wait()
        times.append(1000 * (time.monotonic() - t0))
        shutil.rmtree(proc.workdir, ignore_errors=True)
        if frozen:
            x.proc.send_signal(signal.SIGCONT)
        x.close()
    return times


def headless_speed(tool):
    """build/bench/headless_bench: how many times faster than real time each session runs."""
    import json
    out = subprocess.run([tool, "--benchmark_format=json"], capture_output=True, text=True).stdout
    return {b["name"].split("/iterations")[0]: b["times_real_time"] for b in json.loads(out)["benchmarks"]}


def serial_sensor_wait(velkor, steps, display, seconds):
    """The run's sensor wait over the bridge: its CPU share while the train is away, and how late
    the next command follows the bridge's "arrived" (less the run's own 300 ms between steps)."""
    bridge = Bridge()
    bridge.start()
    proc = None
    d_timetable = "\n".join(["p,r,0,5", "p,l,0,3"] * ((steps + 1) // 2)) + "\nk,\n"
    try:
        script = LEAD_IN + "key g\nwait 3000\ntype tam\nkey Enter\nwait 600000\n"
        proc = start_velkor(velkor, script, "serial:" + bridge.path, display)
        with open(os.path.join(proc.workdir, "tam.dat"), "w") as f:
            f.write(d_timetable)
        if bridge.wait_for(1, 30) is None:
            raise SystemExit("the run sent no command")
        c0, w0 = cpu_seconds(proc.pid), time.monotonic()
        time.sleep(seconds)
        cpu = 100 * (cpu_seconds(proc.pid) - c0) / (time.monotonic() - w0)
        return cpu, arrival_lateness(bridge, steps)
    finally:
        if proc:
            end(proc)
        bridge.close()


def arrival_lateness(bridge, steps):
    """Sends "arrived" `steps` times at uneven moments; how late (ms) each next command came after
    the run's 300 ms."""
    late = []
    for i in range(steps):
        n = bridge.count()
        t0 = bridge.arrive()
        got = bridge.wait_for(n + 1, 5)
        if got is None:
            break
        late.append(1000 * (got[0] - t0) - 300.0)
        time.sleep(0.05 + 0.1 * ((i * 7919) % 13) / 13)
    return late


# A plain program in VELKOR's place on the line: it blocks on the line, and 300 ms after each
# "arrived" it sends the next command, as the run does. What it shows is the measurement's own part
# (the pseudo-terminal, this script's threads, a sleep's lateness).
PLAIN_RESPONDER = r"""
import os, select, sys, time, tty
sys.path.insert(0, sys.argv[2])
from bridge_protocol import PROTOCOL as P, down_frame
line = os.open(sys.argv[1], os.O_RDWR | os.O_NOCTTY)
tty.setraw(line)
os.write(line, down_frame(P.ARM, P.VERSION) + down_frame(P.COMMAND, 0x45))
while True:
    select.select([line], [], [])
    data = os.read(line, 64)
    if any(data[k] == P.REPORT and data[k + 2] & P.ARRIVED for k in range(len(data) - 2)):
        time.sleep(0.3)
        os.write(line, down_frame(P.COMMAND, 0x43))
"""


def serial_floor(steps):
    bridge = Bridge()
    bridge.start()
    proc = subprocess.Popen([sys.executable, "-c", PLAIN_RESPONDER, bridge.path, TOOLS])
    try:
        if bridge.wait_for(1, 10) is None:
            raise SystemExit("the plain responder sent nothing")
        return arrival_lateness(bridge, steps)
    finally:
        proc.kill()
        proc.wait()
        bridge.close()


def line_latency(tool, velkor, display, *extra):
    """The same wait seen by build/bench/serial_latency, a C++ bridge with one blocking thread:
    (median, p99) in ms."""
    env = dict(os.environ, DISPLAY=display) if display else dict(os.environ)
    out = subprocess.run([tool, f"--velkor={velkor}", *extra], env=env, capture_output=True, text=True).stdout
    m = re.search(r"median (\d+) us, p99 (\d+) us", out)
    return (int(m.group(1)) / 1000.0, int(m.group(2)) / 1000.0) if m else None


def polled_port(wait_bench):
    """The sensor wait on a port that must be polled (ppdev, io), from wait_bench: its CPU, how late
    it sees a change (p99, ms), and the CPU of bare waits on the same 1 ms grid right after it (the
    machine's floor under it)."""
    import json
    out = subprocess.run([wait_bench, "--benchmark_filter=SensorWaitRealPort|BareWaitsOnTheSensorWaitsGrid",
                          "--benchmark_format=json"], capture_output=True, text=True).stdout
    benches = {b["name"].split("/")[0]: b for b in json.loads(out)["benchmarks"]}
    bench = benches["BM_SensorWaitRealPort"]
    floor = benches.get("BM_BareWaitsOnTheSensorWaitsGrid")
    return (bench["cpu_percent"], bench.get("late_p99_us", bench.get("late_max_us", 0)) / 1000.0,
            floor["cpu_percent"] if floor else None)


def dosbox(anchor):
    if not anchor or not shutil.which("dosbox") or not shutil.which("nasm"):
        return None
    out = subprocess.run(["bash", os.path.join(anchor, "measure.sh")], capture_output=True, text=True).stdout
    m = re.search(r"cpu ([0-9.]+) % of a core, rss (\d+) MB", out)
    return (float(m.group(1)), float(m.group(2))) if m else None


def percentile(values, p):
    s = sorted(values)
    return s[min(len(s) - 1, int(round(p / 100.0 * (len(s) - 1))))] if s else float("nan")


def machine():
    """The machine the figures were taken on, and when."""
    model = "?"
    try:
        with open("/proc/cpuinfo") as f:
            model = next(line.split(":", 1)[1].strip() for line in f if line.startswith("model name"))
    except (OSError, StopIteration):
        pass
    commit = subprocess.run(["git", "-C", HERE, "rev-parse", "--short", "HEAD"], capture_output=True,
                            text=True).stdout.strip() or "?"
    return (f"{time.strftime('%Y-%m-%d %H:%M %Z')}, {model}, {os.cpu_count()} cores, Linux {os.uname().release}, "
            f"VELKOR {commit}")


class Figures:
    """Each figure's value in every run: the table gives their median and their spread."""

    def __init__(self):
        self.values = {}
        self.order = []

    def add(self, name, value):
        if value is None:
            return
        if name not in self.values:
            self.values[name] = []
            self.order.append(name)
        self.values[name].append(value)

    def cell(self, name, unit, digits):
        v = self.values.get(name)
        if not v:
            return "-"
        med = statistics.median(v)
        text = f"{med:.{digits}f} {unit}".rstrip()
        if len(v) > 1:
            text += f" ({min(v):.{digits}f}–{max(v):.{digits}f})"
        return text


def one_run(args, velkor, tools, f):
    """Every measurement once, into `f`."""
    x = Xvfb()
    try:
        window, rss = measure_waits(velkor, x.display, args.seconds)
        for name, *_ in WAITS:
            f.add(f"window {name} cpu", window[name][0])
            f.add(f"window {name} wakes", window[name][1])
        f.add("busy loop", window["busy loop"])
        f.add("rss", rss)
        serial_cpu, serial_late = serial_sensor_wait(velkor, 30, x.display, args.seconds)
        f.add("serial cpu", serial_cpu)
        if serial_late:
            f.add("serial late median", statistics.median(serial_late) * 1000)
            f.add("serial late p99", percentile(serial_late, 99) * 1000)
        if os.path.exists(tools["serial_latency"]):
            for key, extra, display in (("window", ["--window"], x.display), ("headless", [], None),
                                        ("plain", ["--plain"], None)):
                got = line_latency(tools["serial_latency"], velkor, display, *extra)
                if got:
                    f.add(f"line {key} median", got[0] * 1000)
                    f.add(f"line {key} p99", got[1] * 1000)
        if os.path.exists(tools["key_latency"]):
            for what, (med, p99) in key_latency(tools["key_latency"], x.display, args.keys).items():
                f.add(f"key {what} median", med * 1000)
                f.add(f"key {what} p99", p99 * 1000)
            for what, (med, p99) in key_latency(tools["key_latency"], x.display, args.keys, plain=True).items():
                f.add("key plain median", med * 1000)
                f.add("key plain p99", p99 * 1000)
            for what, (server, program) in key_parts(tools["key_latency"], velkor, args.keys).items():
                f.add(f"key part {what} server", server * 1000)
                f.add(f"key part {what} program", program * 1000)
    finally:
        x.close()
    floor = serial_floor(30)
    if floor:
        f.add("serial floor median", statistics.median(floor) * 1000)
        f.add("serial floor p99", percentile(floor, 99) * 1000)
    headless, _ = measure_waits(velkor, None, args.seconds)
    for name, *_ in WAITS:
        f.add(f"headless {name} cpu", headless[name][0])
        f.add(f"headless {name} wakes", headless[name][1])
    frames = first_frames(velkor, 7, as_user=True)
    f.add("first frame median", statistics.median(frames))
    f.add("first frame max", max(frames))
    frames = first_frames(velkor, 7, as_user=False)
    if frames:
        f.add("first frame root median", statistics.median(frames))
    ends = end_latency(velkor, 5, frozen=False)
    f.add("end median", statistics.median(ends))
    f.add("end max", max(ends))
    ends = end_latency(velkor, 3, frozen=True)
    f.add("end frozen median", statistics.median(ends))
    f.add("end frozen max", max(ends))
    if os.path.exists(tools["wait_bench"]):
        polled = polled_port(tools["wait_bench"])
        f.add("polled cpu", polled[0])
        f.add("polled late p99", polled[1])
        f.add("polled floor cpu", polled[2])
    if os.path.exists(tools["headless_bench"]):
        for name, times in headless_speed(tools["headless_bench"]).items():
            f.add(f"speed {name}", times)


def tables(f, runs, anchor):
    """The tables in Markdown, from the figures of `runs` runs."""
    lines = []
    busy = statistics.median(f.values["busy loop"])
    spread = f" (in brackets: the least and the most of {runs} runs)" if runs > 1 else ""
    lines.append(f"Each figure is the median of {runs} run{'s' if runs > 1 else ''}{spread}. A plain busy "
                 f"loop beside them took {busy:.1f} % of a core" +
                 (f"; DOSBox's busy loop {anchor[0]:.1f} % (RSS {anchor[1]:.0f} MB)." if anchor else "."))
    lines.append("")
    lines.append("| wait | CPU in the window | wake-ups a second in the window | CPU headless `--realtime` | "
                 "wake-ups a second headless |")
    lines.append("|---|---|---|---|---|")
    for name, *_ in WAITS:
        lines.append(f"| {name} | {f.cell(f'window {name} cpu', '%', 2)} | {f.cell(f'window {name} wakes', '', 1)} | "
                     f"{f.cell(f'headless {name} cpu', '%', 3)} | {f.cell(f'headless {name} wakes', '', 1)} |")
    lines.append("")
    lines.append("| figure | VELKOR | goal |")
    lines.append("|---|---|---|")
    rows = [
        ("every wait in the window: CPU", None, "≤ 1 %"),
        ("key pressed → port written, in the window: manual control (a wait for a key), median",
         f.cell("key manual control median", "µs", 0), "≤ 250 µs"),
        ("... p99", f.cell("key manual control p99", "µs", 0), ""),
        ("... a run's sensor wait (a key test between reads of the port), median",
         f.cell("key a run's sensor wait median", "µs", 0), "≤ 250 µs"),
        ("... p99", f.cell("key a run's sensor wait p99", "µs", 0), ""),
        ("... the same for a plain X client (the X server's and the measurement's part), median",
         f.cell("key plain median", "µs", 0), ""),
        ("... of manual control's: the X server's part (the key faked → its event sent to the program; "
         "bench/key_path.py), median", f.cell("key part manual control server", "µs", 0), ""),
        ("... VELKOR's part (the event sent → the port written: its wake-up and its work), median",
         f.cell("key part manual control program", "µs", 0), "≤ 250 µs"),
        ("... of the sensor wait's: VELKOR's part, median", f.cell("key part a run's sensor wait program", "µs", 0),
         "≤ 250 µs"),
        ("... of the plain X client's: its part (its wake-up and a write), median",
         f.cell("key part a plain X client program", "µs", 0), ""),
        ("process start → first frame shown, as a user (Xlib's compose table kept from the start before), "
         "median", f.cell("first frame median", "ms", 1), "< 40 ms"),
        ("... the largest of 7", f.cell("first frame max", "ms", 1), ""),
        ("... as root, for whom Xlib keeps no table (it reads the locale's at every start), median",
         f.cell("first frame root median", "ms", 1), ""),
        ("SIGTERM → the window's process gone, median of 5", f.cell("end median", "ms", 1), "≤ 100 ms"),
        ("... the largest", f.cell("end max", "ms", 1), "≤ 100 ms"),
        ("... with its X server frozen, median of 3", f.cell("end frozen median", "ms", 1), "≤ 100 ms"),
        ("... the largest", f.cell("end frozen max", "ms", 1), "≤ 100 ms"),
        ("peak RSS of a window session", f.cell("rss", "MB", 0), "≤ 30 MB"),
        ("sensor wait over the serial bridge (window): CPU", f.cell("serial cpu", "%", 2), "≤ 0.5 %"),
        ("... the bridge's \"arrived\" → the next command, less the run's 300 ms, median",
         f.cell("serial late median", "µs", 0), "≤ 300 µs"),
        ("... p99", f.cell("serial late p99", "µs", 0), "≤ 1 ms"),
        ("... the same for a plain program on the line (the measurement's own part), median",
         f.cell("serial floor median", "µs", 0), ""),
        ("... the same seen by bench/serial_latency in the window, median", f.cell("line window median", "µs", 0),
         "≤ 300 µs"),
        ("... p99", f.cell("line window p99", "µs", 0), "≤ 1 ms"),
        ("... by it headless `--realtime`, median", f.cell("line headless median", "µs", 0), "≤ 300 µs"),
        ("... p99", f.cell("line headless p99", "µs", 0), "≤ 1 ms"),
        ("... by it for a plain program on the line, median", f.cell("line plain median", "µs", 0), ""),
        ("sensor wait on a polled port (ppdev, io; wait_bench): CPU", f.cell("polled cpu", "%", 2), "≤ 2 %"),
        ("... a change seen after, p99", f.cell("polled late p99", "ms", 2), "≤ 1.5 ms"),
        ("... bare waits on the same 1 ms grid, nothing done between them (the machine's floor): CPU",
         f.cell("polled floor cpu", "%", 2), ""),
    ]
    window_cpu = [v for n in f.order if n.startswith("window ") and n.endswith(" cpu") for v in f.values[n]]
    if window_cpu:
        rows[0] = (rows[0][0], f"{min(window_cpu):.2f}–{max(window_cpu):.2f} % (the table above)", rows[0][2])
    for name in f.order:
        if name.startswith("speed "):
            label = {"BM_MenuColourCycle20Minutes": "twenty minutes of the main menu",
                     "BM_RoundTripTimetable": "the example round trip, then the menu to the half hour",
                     "BM_LongTimetable/100": "a run of a timetable of 100 records",
                     "BM_LongTimetable/1000": "... of 1,000 records",
                     "BM_LongTimetable/10000": "... of 10,000 records (the progress panel rereads the file "
                                               "from its start at every step)"}.get(name[6:], name[6:])
            rows.append((f"headless session on the virtual clock: {label}, times real time",
                         f.cell(name, "×", 0), "≥ 1000 × (short sessions)"))
    for figure, value, goal in rows:
        lines.append(f"| {figure} | {value} | {goal} |")
    return "\n".join(lines)


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("velkor")
    ap.add_argument("--repeats", type=int, default=3, help="how many times every figure is measured")
    ap.add_argument("--write", help="a Markdown file whose figures section this replaces")
    ap.add_argument("--dosbox-anchor", help="a folder with measure.sh, the DOS busy loop in DOSBox")
    ap.add_argument("--seconds", type=float, default=5.0, help="how long each wait is measured")
    ap.add_argument("--keys", type=int, default=20, help="how many keys each key latency takes")
    args = ap.parse_args()
    velkor = os.path.abspath(args.velkor)
    bench = os.path.join(os.path.dirname(velkor), "bench")
    tools = {name: os.path.join(bench, name) for name in
             ("serial_latency", "key_latency", "wait_bench", "headless_bench")}
    where = machine()
    f = Figures()
    # The machine is shared: what else ran meanwhile, as the one-minute load average before each
    # run and after the last.
    loads = []
    for i in range(args.repeats):
        print(f"run {i + 1} of {args.repeats} ...", file=sys.stderr, flush=True)
        loads.append(os.getloadavg()[0])
        one_run(args, velkor, tools, f)
    loads.append(os.getloadavg()[0])
    anchor = dosbox(args.dosbox_anchor)
    text = (f"Measured {where}, with `python3 bench/side_by_side.py build/velkor --repeats {args.repeats}`; "
            f"the load average (one minute) before each run and after the last: "
            f"{', '.join(f'{v:.1f}' for v in loads)}.\n\n")
    text += tables(f, args.repeats, anchor)
    print(text)
    if args.write:
        with open(args.write) as doc:
            old = doc.read()
        start, stop = old.index("<!-- figures -->"), old.index("<!-- /figures -->")
        with open(args.write, "w") as doc:
            doc.write(old[:start] + "<!-- figures -->\n" + text + "\n" + old[stop:])


if __name__ == "__main__":
    main()
