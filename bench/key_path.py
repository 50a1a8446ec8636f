#!/usr/bin/env python3
"""Where a key's time goes in the window, from the key faked at the X server to its port write: the
X server's part and the program's, told apart by the moments of their system calls.

    python3 bench/key_path.py build/velkor [--keys N] [--tool build/bench/key_latency]

Runs key_latency on a private Xvfb, for VELKOR and then for its plain X client, while perf records
the system calls of the X server and of the session (key_latency and the program it starts) on the
monotonic clock, the clock key_latency takes its own moments on. For each key, between the moment
key_latency sends it and the moment it reads the port line:

  the X server's part   from the key sent to the X server's first write to a client after it (the
                        key's event going out): the server's wake-up and its work;
  the program's part    from that write to the program's last write before the port line is read
                        (the port line itself, which the program writes the moment it writes the
                        port): its wake-up, SDL's and Xlib's work on the event and its own;
  the measurement's     from the port line written to key_latency reading it.

Prints the median of each part and of the whole, for each way of key_latency's and for the plain X
client. Needs perf, allowed to record system calls (root, or kernel.perf_event_paranoid at -1), Xvfb
and xdotool. The recording adds a microsecond or two to each system call it sees.
"""
import argparse
import os
import re
import signal
import statistics
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import side_by_side  # noqa: E402  (its private Xvfb)

SYSCALL = re.compile(r"^\s*(\S.*?)\s+(\d+)/(\d+)\s+([\d.]+):\s+raw_syscalls:sys_(enter|exit):\s+NR (\d+)")
WRITE, WRITEV, SENDMSG = 1, 20, 46


def events(data):
    """(time in ns, comm, pid, tid, 'enter'|'exit', syscall number) of a perf recording, in order."""
    out = subprocess.run(["perf", "script", "-i", data, "--ns", "-F", "comm,pid,tid,time,event,trace"],
                         capture_output=True, text=True).stdout
    found = []
    for line in out.splitlines():
        m = SYSCALL.match(line)
        if m:
            found.append((round(float(m.group(4)) * 1e9), m.group(1), int(m.group(2)), int(m.group(3)),
                          m.group(5), int(m.group(6))))
    return found


def keys_of(times_file):
    """{way: [(sent, read)]} from key_latency's --times file."""
    ways, way = {}, None
    with open(times_file) as f:
        for line in f:
            if line.startswith("# "):
                way = line[2:].strip()
                ways[way] = []
            elif line.strip():
                sent, read = line.split()
                ways[way].append((int(sent), int(read)))
    return ways


def parts(server, session, sent, read, bench_pid):
    """(the X server's part, the program's part, the measurement's) of one key, in µs; None when
    a moment is missing."""
    out = next((e[0] for e in server if sent < e[0] < read and e[4] == "enter" and e[5] in (WRITEV, SENDMSG)),
               None)
    written = None
    for e in session:
        if e[0] >= read:
            break
        if e[0] > sent and e[4] == "enter" and e[5] == WRITE and e[2] != bench_pid:
            written = e[0]
    if out is None or written is None or written < out:
        return None
    return ((out - sent) / 1000.0, (written - out) / 1000.0, (read - written) / 1000.0)


def measure(tool, velkor, display, server_pid, keys, plain, work):
    """{way: [parts of each key]} for one run of key_latency."""
    tag = "plain" if plain else "velkor"
    server_data = os.path.join(work, f"server-{tag}.data")
    session_data = os.path.join(work, f"session-{tag}.data")
    times = os.path.join(work, f"times-{tag}.txt")
    record = ["perf", "record", "-q", "-k", "CLOCK_MONOTONIC", "-e", "raw_syscalls:sys_enter,raw_syscalls:sys_exit"]
    server = subprocess.Popen(record + ["-p", str(server_pid), "-o", server_data],
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    env = dict(os.environ, DISPLAY=display)
    run = subprocess.run(record + ["-o", session_data, "--", tool, f"--velkor={velkor}", f"--keys={keys}",
                                   f"--times={times}", *(["--plain"] if plain else [])],
                         env=env, capture_output=True, text=True)
    server.send_signal(signal.SIGINT)
    server.wait()
    if run.returncode != 0 or not os.path.exists(times):
        raise SystemExit("key_latency failed: " + run.stdout + run.stderr)
    server_events = [e for e in events(server_data) if e[1] == "Xvfb"]
    session_events = events(session_data)
    bench_pid = session_events[0][2] if session_events else -1
    found = {}
    for way, moments in keys_of(times).items():
        found[way] = [p for p in (parts(server_events, session_events, s, r, bench_pid) for s, r in moments) if p]
    return found


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    parser = argparse.ArgumentParser()
    parser.add_argument("velkor")
    parser.add_argument("--keys", type=int, default=30)
    parser.add_argument("--tool", default=os.path.join(here, "..", "build", "bench", "key_latency"))
    args = parser.parse_args()
    x = side_by_side.Xvfb()
    work = tempfile.mkdtemp(prefix="velkor-keypath.")
    try:
        for plain in (False, True):
            for way, keys in measure(os.path.abspath(args.tool), os.path.abspath(args.velkor), x.display,
                                     x.proc.pid, args.keys, plain, work).items():
                if not keys:
                    print(f"{way}: no key could be followed through the system calls")
                    continue
                server, program, reading = (statistics.median(k[i] for k in keys) for i in range(3))
                whole = statistics.median(sum(k) for k in keys)
                print(f"{way}: the X server's part median {server:.0f} us, the program's part median "
                      f"{program:.0f} us, the measurement's median {reading:.0f} us, the whole median "
                      f"{whole:.0f} us ({len(keys)} keys)")
    finally:
        x.close()
        subprocess.run(["rm", "-rf", work])


if __name__ == "__main__":
    main()
