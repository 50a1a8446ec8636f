#!/usr/bin/env python3
"""How soon the person's stop reaches the port in manual control, in the window, behind a held key.

    python3 bench/stop_key_latency.py build/velkor [--holds 1,2,3] [--tries N] [--give-up S]

Starts a private Xvfb, runs VELKOR's window on the simulated layout with its trace in a FIFO, and
goes to manual control by a key script. Then, for every hold H of --holds, 'x' is held down for H
seconds (the X server's auto-repeat on, as on a desktop), let go, and SPACE pressed at once; and
once more 'x' tapped and SPACE pressed 300 ms later. The SPACE's moment is taken just before XTest
sends it; the stop's when the trace's first line that puts the all-stop on the wire after it is
read (the program's write of a command without the run bit, or the platform's own "stop" at the
key). Prints each case's median and largest delay in ms; a stop that did not come within --give-up
seconds is counted as lost. Needs Xvfb, xdotool (to find and focus the window) and libXtst.
"""
import argparse
import os
import queue
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import threading
import time

from x11 import X11


def is_stop(line):
    """The line that puts the all-stop on the wire: a write without the run bit, or the stop key's."""
    words = line.split()
    if len(words) >= 3 and words[1] == "stop":
        return True
    if len(words) >= 4 and words[1] == "outport" and words[2] == "0x378":
        return "held" not in words and (int(words[3], 16) & 0x40) == 0
    return False


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("velkor")
    parser.add_argument("--holds", default="1,2,3")
    parser.add_argument("--tries", type=int, default=3)
    parser.add_argument("--give-up", type=float, default=45.0)
    args = parser.parse_args()
    velkor = os.path.realpath(args.velkor)
    for tool in ("Xvfb", "xdotool"):
        if not shutil.which(tool):
            sys.exit(f"stop_key_latency: {tool} is needed")

    work = tempfile.mkdtemp(prefix="velkor-stopkey.")
    shm = tempfile.mkdtemp(prefix="velkor-stopkey.", dir="/dev/shm" if os.path.isdir("/dev/shm") else None)
    fifo = os.path.join(shm, "trace.fifo")
    os.mkfifo(fifo)
    display_r, display_w = os.pipe()
    xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(display_w), "-screen", "0", "1600x1200x24",
                             "-nolisten", "tcp"], pass_fds=(display_w,), stderr=subprocess.DEVNULL)
    os.close(display_w)
    number = os.read(display_r, 16).decode().strip()
    os.environ["DISPLAY"] = ":" + number
    os.environ.pop("WAYLAND_DISPLAY", None)
    if shutil.which("xset"):
        subprocess.run(["xset", "r", "on"], check=False)
    with open(os.path.join(work, "s.txt"), "w") as script:
        script.write("wait 1500\nkey Space\nwait 2500\nkey r\n")
    env = dict(os.environ, SDL_AUDIODRIVER="dummy")
    proc = subprocess.Popen([velkor, "--scale=1", "--script=s.txt", f"--trace={fifo}"], cwd=work, env=env,
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    lines = queue.Queue()

    def reader():
        with open(fifo) as trace:
            for line in trace:
                lines.put((time.monotonic(), line.strip()))
        lines.put((time.monotonic(), None))

    threading.Thread(target=reader, daemon=True).start()

    def wait_for(test, until):
        while True:
            left = until - time.monotonic()
            if left <= 0:
                return None
            try:
                at, line = lines.get(timeout=left)
            except queue.Empty:
                return None
            if line is None:
                sys.exit("stop_key_latency: the program ended")
            if test(line):
                return at, line

    def drain(quiet):
        """Until no line came for `quiet` seconds: the type-ahead taken, the panel drawn."""
        while True:
            try:
                lines.get(timeout=quiet)
            except queue.Empty:
                return

    try:
        window = subprocess.run(["xdotool", "search", "--sync", "--onlyvisible", "--name", "^VELKOR"],
                                capture_output=True, text=True, timeout=20).stdout.split()[0]
        subprocess.run(["xdotool", "windowfocus", "--sync", window], check=True)
        if wait_for(lambda l: re.search(r" outport 0x378 0x0000$", l), time.monotonic() + 30) is None:
            sys.exit("stop_key_latency: manual control did not start")
        drain(1.0)
        x = X11()
        cases = [(f"x held {h} s, then SPACE", float(h), None) for h in args.holds.split(",")]
        cases.append(("x tapped, SPACE 300 ms later", None, 0.3))
        results = []
        for name, hold, gap in cases:
            delays, lost = [], 0
            for _ in range(args.tries):
                if hold is not None:
                    x.key("x", True)
                    time.sleep(hold)
                    x.key("x", False)
                else:
                    x.tap("x")
                    time.sleep(gap)
                sent = time.monotonic()
                x.tap("space")
                got = wait_for(lambda l: is_stop(l), sent + args.give_up)
                if got is None:
                    lost += 1
                else:
                    delays.append((got[0] - sent) * 1000)
                # Whatever is still in the type-ahead is taken and drawn before the next try.
                drain(3.0)
            results.append((name, delays, lost))
        for name, delays, lost in results:
            shown = (f"median {statistics.median(delays):8.1f} ms, largest {max(delays):8.1f} ms"
                     if delays else "no stop came")
            print(f"{name:32} {shown}" + (f", {lost} of {args.tries} lost (no stop in {args.give_up:.0f} s)"
                                          if lost else ""))
    finally:
        proc.terminate()
        proc.wait()
        xvfb.terminate()
        xvfb.wait()
        shutil.rmtree(work, ignore_errors=True)
        shutil.rmtree(shm, ignore_errors=True)


if __name__ == "__main__":
    main()
