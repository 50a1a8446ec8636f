#!/usr/bin/env python3
"""The platform's parts as the build makes them (src/platform/CMakeLists.txt): one archive a part,
each built on the parts it names. Checks, from the archives' symbols (nm):

- the arrows: every symbol a part needs that another part defines is defined by a part it builds on
  (directly or through them), so no arrow points back up;
- the Computer: the parts that stand below it (the PC's parts, the process's end, the devices, the
  picture) do not build on velkor_core and need no symbol it defines, and neither do the test
  programs of the parts alone;
- the window: no part but velkor_sdl needs anything of SDL2, and no test program but the window's
  own parts' tests loads it (readelf's NEEDED entries).

Probes show that the checks can fail: the real archives with velkor_core said to build on nothing
must be found needing velkor_host, and velkor_machine, which does build on the Computer, must be
found reaching it.

    platform_parts.py NM READELF PARTS-FILE TESTS-DIR [--window TEST...] [--parts-alone TEST...]
"""
import os
import subprocess
import sys


def symbols(nm, archive):
    """The archive's strong definitions and the symbols it needs from outside itself."""
    out = subprocess.run([nm, archive], capture_output=True, text=True, check=True).stdout
    defined, undefined = set(), set()
    for line in out.splitlines():
        fields = line.split()
        if len(fields) == 2 and fields[0] == "U":
            undefined.add(fields[1])
        elif len(fields) == 3 and fields[1] in "TDBR":
            defined.add(fields[2])
    return defined, undefined - defined


def demangle(names):
    out = subprocess.run(["c++filt"], input="\n".join(names), capture_output=True, text=True)
    return out.stdout.splitlines() if out.returncode == 0 else list(names)


def read_parts(path):
    parts = {}
    for line in open(path):
        fields = line.split()
        if len(fields) < 2:
            continue
        deps = fields[2].split(";") if len(fields) > 2 else []
        parts[fields[0]] = (fields[1], [d for d in deps if d.startswith("velkor_")])
    return parts


def closure(parts, name):
    seen, todo = set(), list(parts[name][1])
    while todo:
        dep = todo.pop()
        if dep in seen or dep not in parts:
            continue
        seen.add(dep)
        todo.extend(parts[dep][1])
    return seen


def back_arrows(parts, table):
    """The symbols a part needs from a part it does not build on: (part, owner, symbol) each."""
    owner = {}
    for name, (defined, _) in table.items():
        for symbol in defined:
            owner.setdefault(symbol, name)
    found = []
    for name, (_, needed) in table.items():
        below = closure(parts, name)
        for symbol in sorted(needed):
            other = owner.get(symbol)
            if other and other != name and other not in below:
                found.append((name, other, symbol))
    return found


# The parts that stand below the Computer and must know nothing of it.
COMPUTER = "velkor_core"
BELOW_THE_COMPUTER = ["velkor_parts", "velkor_ending", "velkor_devices", "velkor_picture"]


def reaching(needed, table):
    """The symbols of `needed` that the Computer's archive defines and no other part does: what a
    build puts into every archive alike (the sanitizer build's settings) is nobody's own."""
    others = set().union(*(defined for name, (defined, _) in table.items() if name != COMPUTER))
    return sorted(needed & (table[COMPUTER][0] - others))


def test_lists(args):
    """The test programs named after --window and after --parts-alone."""
    lists, current = {"--window": [], "--parts-alone": []}, None
    for arg in args:
        if arg in lists:
            current = arg
        elif current:
            lists[current].append(arg)
    return set(lists["--window"]), lists["--parts-alone"]


def main():
    nm, readelf, parts_file, tests_dir = sys.argv[1:5]
    window_tests, part_tests = test_lists(sys.argv[5:])
    parts = read_parts(parts_file)
    table = {name: symbols(nm, archive) for name, (archive, _) in parts.items()}
    failed = False

    found = back_arrows(parts, table)
    if found:
        failed = True
        print("FAIL: parts that need what a part they do not build on defines:")
        for (name, other, symbol), shown in zip(found, demangle([f[2] for f in found])):
            print(f"  {name} needs {shown} from {other}")
    else:
        print("ok: every part needs of the others only what the parts it builds on define: " +
              ", ".join(f"{n} -> {' '.join(sorted(closure(parts, n))) or 'none'}" for n in parts))

    probe = dict(parts)
    archive, _ = parts["velkor_core"]
    probe["velkor_core"] = (archive, [])
    if any(n == "velkor_core" and o == "velkor_host" for n, o, _ in back_arrows(probe, table)):
        print("ok: the probe, velkor_core said to build on nothing, is found needing velkor_host")
    else:
        failed = True
        print("FAIL: the probe, velkor_core said to build on nothing, was not found needing velkor_host")

    below = []
    for name in BELOW_THE_COMPUTER:
        if name not in parts:
            below.append(f"{name} is not among the platform's parts")
        elif COMPUTER in closure(parts, name):
            below.append(f"{name} is said to build on {COMPUTER}, the Computer it stands below")
        elif reaching(table[name][1], table):
            below.append(f"{name} needs of the Computer " + ", ".join(demangle(reaching(table[name][1], table))))
    if below:
        failed = True
        print("FAIL: parts below the Computer that reach it:")
        for line in below:
            print("  " + line)
    else:
        print("ok: " + ", ".join(BELOW_THE_COMPUTER) + " build on nothing of the Computer and need nothing of it")
    if reaching(table["velkor_machine"][1], table):
        print("ok: the probe, velkor_machine, is found reaching the Computer")
    else:
        failed = True
        print("FAIL: the probe, velkor_machine, was not found reaching the Computer")

    holding = []
    for test in part_tests:
        reached = reaching(symbols(nm, os.path.join(tests_dir, test))[0], table)
        if reached:
            holding.append(f"{test} holds " + ", ".join(demangle(reached[:5])))
    if not part_tests:
        failed = True
        print("FAIL: no test program is of the parts alone: the build's rule for them found none")
    elif holding:
        failed = True
        print("FAIL: tests of the parts alone that hold the Computer:")
        for line in holding:
            print("  " + line)
    else:
        print("ok: the tests of the parts alone hold nothing of the Computer: " + " ".join(part_tests))

    sdl = sorted(n for n, (_, needed) in table.items() if n != "velkor_sdl" and any(s.startswith("SDL_") for s in needed))
    if sdl:
        failed = True
        print("FAIL: parts other than velkor_sdl need SDL2: " + " ".join(sdl))
    elif not any(s.startswith("SDL_") for s in table.get("velkor_sdl", (set(), set()))[1]):
        failed = True
        print("FAIL: velkor_sdl needs nothing of SDL2: the check looks at the wrong symbols")
    else:
        print("ok: only velkor_sdl needs SDL2")

    loading = []
    for entry in sorted(os.listdir(tests_dir)):
        path = os.path.join(tests_dir, entry)
        if not entry.endswith("_test") or not os.access(path, os.X_OK) or os.path.isdir(path):
            continue
        if entry in window_tests:
            continue
        out = subprocess.run([readelf, "-d", path], capture_output=True, text=True).stdout
        if "libSDL2" in out:
            loading.append(entry)
    if loading:
        failed = True
        print("FAIL: test programs that load SDL2: " + " ".join(loading))
    else:
        print("ok: no test program but the window's parts' loads SDL2")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
