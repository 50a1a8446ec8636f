#!/usr/bin/env bash
# Every C++ file of the project (the bridge's sketch too) is laid out as .clang-format says (clang-format -i fixes it).
set -u
cd "$(dirname "$0")/../.."
command -v clang-format >/dev/null || { echo "skipped: clang-format is not installed"; exit 77; }
files=()
while IFS= read -r f; do
    files+=("$f")
done < <(git ls-files '*.cpp' '*.h' '*.ino' 2>/dev/null || find src tests tools bench firmware -name '*.cpp' -o -name '*.h' -o -name '*.ino')
[ ${#files[@]} -gt 0 ] || { echo "FAIL: no C++ files found"; exit 1; }
# One clang-format for them all (a process a file took seconds); each misplaced stretch is one
# "FILE:LINE:COLUMN: error: ..." line, and a file it cannot read is an error of its own.
out=$(clang-format --dry-run -Werror "${files[@]}" 2>&1)
status=$?
mapfile -t bad < <(printf '%s\n' "$out" | sed -n 's/^\(.*\):[0-9]*:[0-9]*: error: .*clang-format-violations.*/\1/p' | sort -u)
if [ ${#bad[@]} -gt 0 ]; then
    echo "not formatted (run clang-format -i on them):"
    printf '  %s\n' "${bad[@]}"
    exit 1
fi
if [ $status -ne 0 ]; then
    echo "FAIL: clang-format could not check the files:"
    printf '%s\n' "$out"
    exit 1
fi
echo "ok: every C++ file is formatted (${#files[@]} files)"
