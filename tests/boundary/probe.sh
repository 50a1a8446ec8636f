#!/usr/bin/env bash
# The boundary between the program and the platform, as the build draws it: compiles the probes of
# this folder with the program's include path and warnings as errors, and checks that a program
# file reaches pc.h and its own headers, never platform/machine/machine.h, and that a formatted call with a
# mismatched argument is refused.
#
#   bash probe.sh COMPILER INCLUDE-DIR...
set -u
cxx=${1:?usage: probe.sh COMPILER INCLUDE-DIR...}
shift
here=$(cd "$(dirname "$0")" && pwd)
flags=(-std=c++20 -fsyntax-only -Wall -Wextra -Werror)
for dir in "$@"; do flags+=("-I$dir"); done

failed=0
compile() { "$cxx" "${flags[@]}" "$here/$1" 2>&1; }

if out=$(compile program_view.cpp); then
    echo "ok: a program file compiles with pc.h, lpt.h, dos_keys.h and the program's own headers"
else
    echo "FAIL: a plain program file does not compile with the program's include path:"
    echo "$out"
    failed=1
fi

if out=$(compile reaches_machine.cpp); then
    echo "FAIL: a program file that includes platform/machine/machine.h compiles"
    failed=1
elif [[ $out == *"platform/machine/machine.h"*"No such file"* ]]; then
    echo "ok: platform/machine/machine.h is not on the program's include path"
else
    echo "FAIL: the file reaching the machine failed for another reason:"
    echo "$out"
    failed=1
fi

if out=$(compile mismatched_format.cpp); then
    echo "FAIL: pc::printf(\"%d\", \"seven\") compiles"
    failed=1
elif [[ $out == *"-Werror=format"* || $out == *"-Wformat"* ]]; then
    echo "ok: a mismatched format argument is an error"
else
    echo "FAIL: the mismatched format failed for another reason:"
    echo "$out"
    failed=1
fi
exit $failed
