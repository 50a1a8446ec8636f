#!/usr/bin/env python3
"""What the monitor beside the window (--monitor) costs while nothing changes.

    python3 bench/monitor_idle.py build/velkor [--seconds N]

Each wait below is reached by a key script in a real window on a private Xvfb, once without and
once with --monitor, all sessions at the same time; the CPU time of each process's threads over a
stretch in which nothing on the screen, the port or the simulated layout changes gives its share
of one core. Prints one table in Markdown; the monitor's part is the difference, which should stay
at or below 1 % of a core. Needs Xvfb and python3.
"""
import argparse
import os
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import side_by_side as sbs  # noqa: E402  (the Xvfb, session and CPU helpers)

LEAD_IN = "wait 1500\nkey Space\nwait 3000\n"
# Where the program then sits, from this many seconds after its start, with nothing changing: the
# closing prompt of a run whose timetable is only the end record; manual control with the train
# stopped; the file list on the text screen.
WAITS = [
    ("closing prompt of a run", LEAD_IN + "key g\nwait 3000\ntype konec\nkey Enter\nwait 60000\n", 11.0),
    ("manual control", LEAD_IN + "key r\nwait 60000\n", 11.5),
    ("file list", LEAD_IN + "key p\nwait 3000\nkey z\nwait 60000\n", 9.5),
]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("velkor")
    parser.add_argument("--seconds", type=float, default=8.0)
    args = parser.parse_args()
    velkor = os.path.abspath(args.velkor)

    xvfb = sbs.Xvfb()
    try:
        results, threads, procs = {}, [], []
        t0 = time.monotonic()
        for name, script, start in WAITS:
            for monitor in (False, True):
                proc = sbs.start_velkor(velkor, script, "sim", xvfb.display, ["--monitor"] if monitor else [])
                with open(os.path.join(proc.workdir, "konec.dat"), "w") as f:
                    f.write("k,\r\n")
                procs.append(proc)

                def run(key=(name, monitor), proc=proc, start=start):
                    results[key] = sbs.cpu_share(proc.pid, start, args.seconds, t0)

                threads.append(threading.Thread(target=run))
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        for proc in procs:
            sbs.end(proc)
    finally:
        xvfb.close()

    print(f"CPU share of one core over {args.seconds:g} s with nothing changing (window on Xvfb)\n")
    print("| wait | without the monitor | with --monitor | the monitor's part |")
    print("|---|---:|---:|---:|")
    worst = 0.0
    for name, _, _ in WAITS:
        plain, with_monitor = results[(name, False)], results[(name, True)]
        worst = max(worst, with_monitor - plain)
        print(f"| {name} | {plain:.2f} % | {with_monitor:.2f} % | {with_monitor - plain:+.2f} % |")
    print(f"\nthe monitor's largest part: {worst:+.2f} % of a core (budget: 1 %)")
    return 0 if worst <= 1.0 else 1


if __name__ == "__main__":
    sys.exit(main())
