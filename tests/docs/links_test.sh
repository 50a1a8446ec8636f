#!/usr/bin/env bash
# Every relative link and anchor of the project's documents leads somewhere (links.py), and the
# check itself tells a broken link from a good one, on a small tree of its own.
set -u
cd "$(dirname "$0")/../.."
here=tests/docs
command -v python3 >/dev/null || { echo "skipped: python3 is not installed"; exit 77; }
work=$(mktemp -d "${TMPDIR:-/tmp}/velkor-links.XXXXXX")
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

# The check on a tree it knows: one document of good links, and one broken link a document.
mkdir -p "$work/tree/docs/screens"
touch "$work/tree/docs/screens/menu.png"
cat >"$work/tree/docs/guide.md" <<'EOF'
# The guide

## Wiring: the pins, `D2` to D9

## Wiring: the pins, `D2` to D9

```
[not a link](nowhere.md) # not a heading
```
EOF
cat >"$work/tree/README.md" <<'EOF'
# Title

![Menu](docs/screens/menu.png) [guide](docs/guide.md), [pins](docs/guide.md#wiring-the-pins-d2-to-d9),
[again](docs/guide.md#wiring-the-pins-d2-to-d9-1), [here](#title), [code](docs/), `[x](gone.md)`,
[away](https://example.org/gone.md).
EOF
out=$(python3 $here/links.py --within "$work/tree" "$work/tree/README.md" "$work/tree/docs/guide.md") ||
    fail "good links taken for broken ones: $out"
# Each broken link: the document's line, and what the check must say of it.
cases=(
    "[a](docs/gone.md)|docs/gone.md: no such file"
    "![a](docs/screens/gone.png)|docs/screens/gone.png: no such file"
    "[a](docs/guide.md#pins)|docs/guide.md#pins: no heading '#pins' in guide.md"
    "[a](docs/guide.md#wiring-the-pins-d2-to-d9-2)|no heading '#wiring-the-pins-d2-to-d9-2'"
    "[a](#not-here)|#not-here: no heading '#not-here' in broken.md"
    "[a](docs/guide.md#not-a-heading)|no heading '#not-a-heading'"
    "[a](../outside.md)|../outside.md: leads out of"
    "[a](https://github.com/velkor/velkor/blob/main/docs/gone.md)|names docs/gone.md, which is not in the source"
    "[a](https://github.com/velkor/velkor/blob/main/docs/guide.md#pins)|no heading '#pins' in guide.md"
)
touch "$work/outside.md"
for case in "${cases[@]}"; do
    link=${case%%|*} said=${case#*|}
    printf '# Broken\n\nText %s.\n' "$link" >"$work/tree/broken.md"
    out=$(python3 $here/links.py --within "$work/tree" --project https://github.com/velkor/velkor \
        --source "$work/tree" "$work/tree/broken.md")
    [[ $? == 1 ]] || fail "the broken link $link was not found: $out"
    [[ $out == *"broken.md:3: "*"$said"* ]] || fail "for $link the check said '$out', not '$said'"
done
echo "ok: the check tells ${#cases[@]} kinds of broken link from good ones"

# The project's own documents.
docs=()
while IFS= read -r f; do
    docs+=("$f")
done < <(git ls-files '*.md' 2>/dev/null || find . -name '*.md' -not -path './build*' -not -path './.git/*')
[[ ${#docs[@]} -gt 0 ]] || fail "no documents found"
python3 $here/links.py --within . "${docs[@]}" || fail "a document's link leads nowhere (above)"
