#!/usr/bin/env python3
"""The platform's parts as the build makes them (src/platform/CMakeLists.txt): one archive a part,
each built on the parts it names. Checks, from the archives' symbols (nm):

- the arrows: every symbol a part needs that another part defines is defined by a part it builds on
  (directly or through them), so no arrow points back up;
- the window: no part but velkor_sdl needs anything of SDL2, and no test program but the window's
  own parts' tests loads it (readelf's NEEDED entries).

A probe shows that the arrows are checked: the real archives with velkor_core said to build on
nothing must be found needing velkor_host.

    platform_parts.py NM READELF PARTS-FILE TESTS-DIR [WINDOW-PART-TEST...]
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


def main():
    nm, readelf, parts_file, tests_dir = sys.argv[1:5]
    window_tests = set(sys.argv[5:])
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
