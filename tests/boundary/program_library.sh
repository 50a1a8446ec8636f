#!/usr/bin/env bash
# The program's library as the build makes it, seen from both sides of the boundary:
#
# - what it is compiled with: every source of the program's folders compiles with the pc interface's
#   include folder and the program's own folders on its include path, and nothing else (read from
#   the build's compile_commands.json);
# - what it needs: every symbol the archive leaves undefined is a routine that pc.h declares, one of
#   the few C library routines that work on memory alone, or the compiler's own support (stack
#   unwinding, a sanitizer's instrumentation). A program file that calls std::fopen, usleep or
#   malloc, or declares a platform routine of its own past pc.h, makes it fail.
#
# Probes show that the check of the symbols finds what it is meant to find.
#
#   bash program_library.sh NM COMPILER ARCHIVE BUILD-DIR PC-INCLUDE-DIR PROGRAM-INCLUDE-DIR
set -u
nm=${1:?usage: program_library.sh NM COMPILER ARCHIVE BUILD-DIR PC-INCLUDE-DIR PROGRAM-INCLUDE-DIR}
cxx=${2:?}
archive=${3:?}
build=${4:?}
pc_include=${5:?}
program_include=${6:?}
here=$(cd "$(dirname "$0")" && pwd)
source_dir=$(cd "$here/../.." && pwd)
pc_header=$pc_include/platform/pc.h
failed=0

# The C library routines the program may call: its string and memory work, which the compiler may
# also call for a copy or a cleared array. Nothing that reaches a file, the clock or the heap.
C_LIBRARY=(memchr memcmp memcpy memmove memset strcat strchr strcmp strcpy strlen strncat strncmp strncpy
    strrchr)
# What the compiler's code needs of its runtime, whatever the source says: exceptions passing
# through (a pc:: routine ends the run by throwing), the stack protector, the global offset table,
# a sanitizer's or a fuzzer's instrumentation.
RUNTIME_PATTERN='^(__cxa_begin_catch|__cxa_end_catch|__cxa_rethrow|__gxx_personality_v0|_Unwind_Resume|__stack_chk_fail|_GLOBAL_OFFSET_TABLE_|__(asan|ubsan|lsan|sanitizer|sancov)_.*|__start___sancov_.*|__stop___sancov_.*)$'

# The routines pc.h declares, by name.
mapfile -t PC_ROUTINES < <(grep -E '^\s*(\[\[[^]]*\]\]\s*)?[A-Za-z_][A-Za-z0-9_:]*[ *&]+\**[a-z_][a-z0-9_]*\(' "$pc_header" |
    sed -E 's/^.*[ *&]([a-z_][a-z0-9_]*)\(.*/\1/' | sort -u)
if [[ ${#PC_ROUTINES[@]} -lt 30 ]]; then
    echo "FAIL: found only ${#PC_ROUTINES[@]} routines in $pc_header: ${PC_ROUTINES[*]}"
    exit 1
fi

# strays OBJECT...: the symbols the objects need from outside themselves that the program may not
# need, one a line, demangled.
strays() {
    local undefined defined
    undefined=$("$nm" -u "$@" 2>/dev/null | awk 'NF == 2 && $1 == "U" { print $2 }' | sort -u)
    defined=$("$nm" --defined-only "$@" 2>/dev/null | awk 'NF == 3 { print $3 }' | sort -u)
    comm -23 <(printf '%s\n' "$undefined") <(printf '%s\n' "$defined") | sed '/^$/d' | while IFS= read -r symbol; do
        [[ $symbol =~ $RUNTIME_PATTERN ]] && continue
        local plain=0 name
        for name in "${C_LIBRARY[@]}"; do [[ $symbol == "$name" ]] && plain=1; done
        ((plain)) && continue
        local demangled
        demangled=$(echo "$symbol" | c++filt 2>/dev/null || echo "$symbol")
        if [[ $demangled =~ ^pc::([a-z_][a-z0-9_]*)\( ]]; then
            for name in "${PC_ROUTINES[@]}"; do [[ ${BASH_REMATCH[1]} == "$name" ]] && continue 2; done
        fi
        echo "$demangled"
    done
}

# ---------------------------------------------------------------------------------------------
# What the library needs.

[[ -f $archive ]] || { echo "FAIL: no archive $archive"; exit 1; }
found=$(strays "$archive")
if [[ -n $found ]]; then
    echo "FAIL: the program's library needs what it may not reach past pc.h:"
    sed 's/^/  /' <<<"$found"
    failed=1
else
    needs=$("$nm" -u "$archive" | awk 'NF == 2 { print $2 }' | sort -u |
        comm -23 - <("$nm" --defined-only "$archive" | awk 'NF == 3 { print $3 }' | sort -u) |
        grep -Ev '^_Z' | grep -Ev "$RUNTIME_PATTERN" | paste -sd " ")
    echo "ok: the program's library needs pc.h's routines and of the C library only: ${needs:-nothing}"
fi

# ---------------------------------------------------------------------------------------------
# The probes: program files that reach past pc.h, compiled as the program's files are; each must be
# found, with the symbols named.

work=$(mktemp -d "${TMPDIR:-/tmp}/velkor-boundary.XXXXXX")
trap 'rm -rf "$work"' EXIT
probe() {
    local name=$1 source=$2
    shift 2
    printf '%s\n' "$source" >"$work/$name.cpp"
    if ! "$cxx" -std=c++20 -O2 -c -I"$pc_include" -I"$program_include" "$work/$name.cpp" -o "$work/$name.o" 2>"$work/$name.err"; then
        echo "FAIL: the probe '$name' does not compile:"
        cat "$work/$name.err"
        failed=1
        return
    fi
    local got want missing=()
    got=$(strays "$work/$name.o")
    for want in "$@"; do grep -qF -- "$want" <<<"$got" || missing+=("$want"); done
    if [[ ${#missing[@]} -gt 0 ]]; then
        echo "FAIL: the probe '$name' was not caught reaching: ${missing[*]} (found: ${got:-nothing})"
        failed=1
    else
        echo "ok: the probe '$name' is caught reaching: $*"
    fi
}

probe c_library_files '#include <cstdio>
#include <unistd.h>
#include "platform/pc.h"
int probe() { std::FILE* f = std::fopen("plan.dat", "r"); usleep(1000); pc::delay(1); return f != nullptr; }' \
    fopen usleep
probe the_heap '#include <cstdlib>
int* probe() { int* p = static_cast<int*>(std::malloc(4)); return p ? p : new int(1); }' \
    malloc 'operator new'
probe a_platform_routine '#include "platform/pc.h"
namespace pc { struct Machine; Machine& current_machine(); }
void* probe() { pc::delay(1); return &pc::current_machine(); }' \
    'pc::current_machine()'

# ---------------------------------------------------------------------------------------------
# What it is compiled with.

database=$build/compile_commands.json
if [[ ! -f $database ]]; then
    echo "note: no $database (a generator that writes none); the include path was not read"
elif command -v python3 >/dev/null; then
    python3 - "$database" "$source_dir" "$pc_include" "$program_include" <<'PY' || failed=1
import json, os, shlex, sys
database, source, allowed = sys.argv[1], os.path.realpath(sys.argv[2]), sys.argv[3:]
allowed = {os.path.realpath(p) for p in allowed}
folders = ("shell", "track", "port", "timetable", "manual", "files")
program = [os.path.join(source, "src", f) + os.sep for f in folders]
checked, bad = 0, []
for entry in json.load(open(database)):
    path = os.path.realpath(os.path.join(entry["directory"], entry["file"]))
    if not any(path.startswith(p) for p in program):
        continue
    args = entry.get("arguments") or shlex.split(entry["command"])
    checked += 1
    dirs, take = [], None
    for a in args:
        if take:
            dirs.append(a); take = None; continue
        for flag in ("-I", "-isystem", "-iquote", "-idirafter"):
            if a == flag:
                take = flag
            elif a.startswith(flag):
                dirs.append(a[len(flag):])
    for d in dirs:
        if os.path.realpath(os.path.join(entry["directory"], d)) not in allowed:
            bad.append(f"{os.path.relpath(path, source)}: {d}")
if checked == 0:
    print("FAIL: no source of the program's folders in " + database)
    sys.exit(1)
if bad:
    print("FAIL: the program's sources see more than pc.h's folder and their own:")
    for b in sorted(set(bad)):
        print("  " + b)
    sys.exit(1)
print(f"ok: the program's {checked} sources compile with pc.h's folder and their own on the include path, nothing else")
PY
fi
exit $failed
