#!/usr/bin/env python3
"""How long a stop request takes while the progress panel rereads a long timetable.

    python3 bench/stop_latency.py build/velkor [--blanks N] [--samples N]

Runs an automatic run on the simulated layout whose train arrives at once (sim:instant), on the
real clock, of a timetable whose few records stand between long stretches of blank lines (N of
them), which every step's reread of the file passes through. At a
random moment during the run it sends SIGTERM and measures, from the outside, the time until the
program has ended (the all-stop is its last port write, and the trace's last line is "exit 143").
Prints the median and the largest of the samples, and how long one reread of the file takes at the
end (the gap between two commands less the run's 300 ms pause), which is what a stop request had
to wait for before the file reads looked for it.
"""
import argparse
import os
import random
import signal
import statistics
import subprocess
import sys
import tempfile
import time


def timetable(blanks):
    gap = "\r\n" * blanks
    return "".join(f"p,r,0,{i % 15}\r\n{gap}" for i in range(40)) + "k,"


def one_sample(velkor, folder, delay):
    trace = os.path.join(folder, "trace.txt")
    proc = subprocess.Popen(
        [velkor, "--video=headless", "--realtime", "--port=sim:instant", "--script=script.txt", f"--trace={trace}"],
        cwd=folder, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    time.sleep(delay)
    sent = time.monotonic()
    proc.send_signal(signal.SIGTERM)
    proc.wait()
    ended = time.monotonic()
    lines = open(trace).read().splitlines()
    commands = [int(l.split()[0]) for l in lines if " outport 0x378 " in l]
    ok = proc.returncode == 143 and lines and lines[-1].endswith("exit 143") and " 0x0000" in lines[-2]
    gaps = [b - a - 300 for a, b in zip(commands, commands[1:])]
    return (ended - sent) * 1000, ok, gaps[-2] if len(gaps) >= 2 else None


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("velkor")
    parser.add_argument("--blanks", type=int, default=500000)
    parser.add_argument("--samples", type=int, default=10)
    args = parser.parse_args()
    with tempfile.TemporaryDirectory() as folder:
        with open(os.path.join(folder, "plan.dat"), "w", newline="") as f:
            f.write(timetable(args.blanks))
        with open(os.path.join(folder, "script.txt"), "w") as f:
            f.write("key Space\nkey g\ntype plan\nkey Enter\nwait 600000\n")
        latencies, rereads = [], []
        for _ in range(args.samples):
            latency, ok, reread = one_sample(os.path.abspath(args.velkor), folder, random.uniform(4, 8))
            if not ok:
                sys.exit("the run did not end with the all-stop and status 143")
            latencies.append(latency)
            if reread is not None:
                rereads.append(reread)
    print(f"40 records, {args.blanks} blank lines after each, {args.samples} samples")
    print(f"SIGTERM to the end of the program: median {statistics.median(latencies):.1f} ms, "
          f"largest {max(latencies):.1f} ms")
    if rereads:
        print(f"one reread of the file at the moment of the stop: about {statistics.median(rereads):.0f} ms")


if __name__ == "__main__":
    main()
