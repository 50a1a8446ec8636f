#!/usr/bin/env bash
# Every C++ file of the project (the bridge's sketch too) is laid out as .clang-format says (clang-format -i fixes it).
set -u
cd "$(dirname "$0")/../.."
command -v clang-format >/dev/null || { echo "skipped: clang-format is not installed"; exit 77; }
bad=()
while IFS= read -r f; do
    clang-format --dry-run -Werror "$f" >/dev/null 2>&1 || bad+=("$f")
done < <(git ls-files '*.cpp' '*.h' '*.ino' 2>/dev/null || find src tests tools bench firmware -name '*.cpp' -o -name '*.h' -o -name '*.ino')
if [ ${#bad[@]} -gt 0 ]; then
    echo "not formatted (run clang-format -i on them):"
    printf '  %s\n' "${bad[@]}"
    exit 1
fi
echo "ok: every C++ file is formatted"
