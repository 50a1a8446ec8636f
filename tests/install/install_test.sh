#!/usr/bin/env bash
# The installation as a user gets it: `cmake --install` into a staging root, every file where the
# desktop expects it and valid for the desktop's own checkers, the manual page without warnings and
# naming only what is installed, the metainfo's pictures in the source, the bridge's firmware, the
# installed program running a session on its own examples; and the Debian package, its files, its
# dependencies, and lintian's verdict (when lintian is installed: no error, no warning).
#
#   bash install_test.sh path/to/build/velkor
#
# Exit status: 0 passed, 1 failed, 77 skipped (a checker is not installed on this machine).
set -u

velkor=${1:?usage: install_test.sh path/to/build/velkor}
build=$(dirname "$(realpath "$velkor")")
source=$(realpath "$(dirname "$0")/../..")
SKIP=77

for tool in desktop-file-validate appstreamcli man cpack dpkg-deb dpkg-shlibdeps; do
    command -v "$tool" >/dev/null || { echo "skipped: $tool is not installed"; exit $SKIP; }
done

work=$(mktemp -d "${TMPDIR:-/tmp}/velkor-install.XXXXXX")
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

# ---------------------------------------------------------------------------------------------
# cmake --install

root=$work/root
DESTDIR=$root cmake --install "$build" --prefix /usr >"$work/install.log" 2>&1 ||
    fail "cmake --install failed: $(cat "$work/install.log")"
usr=$root/usr
for file in bin/velkor share/applications/velkor.desktop share/metainfo/io.github.velkor.velkor.metainfo.xml \
    share/icons/hicolor/256x256/apps/velkor.png share/icons/hicolor/scalable/apps/velkor.svg \
    share/man/man1/velkor.1.gz share/velkor/examples/priklad.dat share/velkor/examples/okruh.dat \
    share/doc/velkor/copyright share/doc/velkor/README.md share/doc/velkor/changelog.gz \
    share/doc/velkor/serial-bridge.md share/doc/velkor/raspberry-pi.md share/doc/velkor/screens/menu.png \
    share/velkor/firmware/velkor-bridge/velkor-bridge.ino; do
    [[ -f $usr/$file ]] || fail "not installed: $file"
done
[[ -x $usr/bin/velkor ]] || fail "bin/velkor is not executable"
# The serial bridge's udev rule, where udev reads a package's rules: ModemManager off the bridge,
# the line to the group that the program's message for a refused open names.
rule=$root/usr/lib/udev/rules.d/60-velkor-bridge.rules
[[ -f $rule ]] || fail "not installed: the udev rule (usr/lib/udev/rules.d/60-velkor-bridge.rules)"
grep -q 'ENV{ID_MM_DEVICE_IGNORE}="1"' "$rule" || fail "the udev rule does not keep ModemManager off"
grep -q 'GROUP="dialout", MODE="0660"' "$rule" || fail "the udev rule gives the line to no group"
grep -q 'ATTRS{idVendor}=="2341"' "$rule" || fail "the udev rule does not name the Uno"
for example in "$source"/examples/*.dat; do
    cmp -s "$example" "$usr/share/velkor/examples/$(basename "$example")" || fail "the example $example differs"
done
# The layout files beside them, which the installed program reads as given.
for example in "$source"/examples/layouts/*; do
    cmp -s "$example" "$usr/share/velkor/examples/layouts/$(basename "$example")" ||
        fail "the example layout $example is not installed as it is"
done
"$usr/bin/velkor" --layout="$usr/share/velkor/examples/layouts/oval.layout" --check-layout >"$work/layout.txt" ||
    fail "the installed oval.layout is refused: $(cat "$work/layout.txt")"
cmp -s "$source/firmware/velkor-bridge/velkor-bridge.ino" "$usr/share/velkor/firmware/velkor-bridge/velkor-bridge.ino" ||
    fail "the installed sketch differs from firmware/velkor-bridge/velkor-bridge.ino"
# The built firmware, when this build made it (the AVR toolchain installed).
if [[ -f $build/firmware/velkor-bridge.hex ]]; then
    cmp -s "$build/firmware/velkor-bridge.hex" "$usr/share/velkor/firmware/velkor-bridge.hex" ||
        fail "the bridge's .hex is not installed as built"
fi
gzip -t "$usr/share/man/man1/velkor.1.gz" "$usr/share/doc/velkor/changelog.gz" || fail "a compressed file is broken"
echo "ok: every file installed"

out=$(desktop-file-validate "$usr/share/applications/velkor.desktop" 2>&1) || fail "desktop-file-validate: $out"
[[ -z $out ]] || fail "desktop-file-validate warns: $out"
grep -qx 'Exec=velkor --folder' "$usr/share/applications/velkor.desktop" ||
    fail "the desktop entry does not start the program in the user's own folder"
out=$(appstreamcli validate --no-net "$usr/share/metainfo/io.github.velkor.velkor.metainfo.xml" 2>&1) ||
    fail "appstreamcli validate: $out"
# The metainfo's pictures are files of this source, at the project's address.
project=$(sed -n 's|.*<url type="homepage">\(.*\)</url>.*|\1|p' "$usr/share/metainfo/io.github.velkor.velkor.metainfo.xml")
[[ $project == https://github.com/* ]] || fail "the metainfo names no project address: '$project'"
shots=$(sed -n 's|.*<image>\(.*\)</image>.*|\1|p' "$usr/share/metainfo/io.github.velkor.velkor.metainfo.xml")
[[ -n $shots ]] || fail "the metainfo has no screenshots"
raw=https://raw.githubusercontent.com/${project#https://github.com/}/main/
for shot in $shots; do
    [[ $shot == "$raw"* ]] || fail "the screenshot $shot is not in the project's source ($raw)"
    [[ -f $source/${shot#"$raw"} ]] || fail "the screenshot $shot names no file of the source"
done
echo "ok: the desktop entry and the metainfo are valid, its screenshots are the source's"

# The installed documents' links lead to what is installed (their pictures, each other, the
# bridge's sketch), or to a file of the source at the project's address; none leads out of the
# installation into the machine's own files.
docs=("$usr"/share/doc/velkor/*.md)
out=$(python3 "$source/tests/docs/links.py" --within "$root" --project "$project" --source "$source" "${docs[@]}") ||
    fail "an installed document's link leads nowhere: $out"
# A link that shows its own path shows the installed one: no "[docs/x.md](x.md)".
shown=$(grep -ho '\[docs/[^]]*\]([^h)][^)]*)' "${docs[@]}")
[[ -z $shown ]] || fail "an installed document shows a link by its path in the source: $shown"
echo "ok: every link of the ${#docs[@]} installed documents leads to an installed file or the project's"

# The icon: a 256 x 256 PNG with an alpha channel, drawn (not all one colour), and an SVG.
read -r width height < <(python3 - "$usr/share/icons/hicolor/256x256/apps/velkor.png" <<'PY'
import struct, sys
data = open(sys.argv[1], "rb").read(33)
assert data[:8] == b"\x89PNG\r\n\x1a\n", "not a PNG"
w, h, depth, kind = struct.unpack(">IIBB", data[16:26])
print(w, h) if kind == 6 else print(0, 0)
PY
)
[[ $width == 256 && $height == 256 ]] || fail "the PNG icon is not 256 x 256 with alpha (${width:-?} x ${height:-?})"
grep -q '<svg' "$usr/share/icons/hicolor/scalable/apps/velkor.svg" || fail "the SVG icon is no SVG"
[[ $(grep -c '<line' "$usr/share/icons/hicolor/scalable/apps/velkor.svg") == 39 ]] ||
    fail "the SVG icon does not hold the 24 segments and 15 station ticks"
echo "ok: the icons"

warnings=$(MANWIDTH=80 man --warnings -l "$usr/share/man/man1/velkor.1.gz" 2>&1 >"$work/man.txt")
[[ -z $warnings ]] || fail "man warns: $warnings"
for section in OPTIONS "PORT DEVICES" KEYS TIMETABLES FILES "EXIT STATUS"; do
    grep -q "^$section" "$work/man.txt" || fail "the manual page has no section $section"
done
# Every option that --help shows, the page explains.
for option in $("$usr/bin/velkor" --help | grep -o -- '--[a-z-]*[a-z]' | sort -u); do
    grep -q -- "$option" "$work/man.txt" || fail "the manual page does not name $option"
done
# What SEE ALSO names is installed, and so is every file the page names anywhere (read from its
# source, where no line break splits a name); it names no file of the source tree (docs/...).
named=$(sed -n '/^SEE ALSO/,/^[A-Z]/p' "$work/man.txt" | grep -o '/usr/[^ ,]*' | sort -u)
[[ -n $named ]] || fail "the manual page's SEE ALSO names nothing installed"
page=$(gzip -dc "$usr/share/man/man1/velkor.1.gz" | sed 's/\\-/-/g; s/\\&//g')
for file in $named $(grep -o '/usr/share/[^ ,()]*[^ ,().]' <<<"$page" | sort -u); do
    [[ -e $root$file ]] || fail "the manual page names $file, which is not installed"
done
source_paths=$(grep -oE '(^|[^/a-z])(docs|tests|tools|src)/[a-z][^ ,()]*' <<<"$page")
[[ -z $source_paths ]] || fail "the manual page names files of the source, not installed: $source_paths"
echo "ok: the manual page"

# The installed program, away from the build: it finds its examples beside bin/ and seeds a new
# folder with them; a headless session reaches the file list and shows them.
home=$work/home
mkdir -p "$home"
printf 'wait 1500\nkey Space\nwait 3000\nkey p\nwait 3000\nkey z\nwait 2000\ndump list.txt\nkey x\nwait 3000\nkey Esc\nwait 3000\nkey Esc a\nwait 2000\nkey x\n' >"$work/script.txt"
(cd "$work" && env -i HOME="$home" PATH=/usr/bin:/bin "$usr/bin/velkor" --video=headless \
    --script="$work/script.txt" --folder >"$work/out.txt" 2>"$work/err.txt")
status=$?
[[ $status == 0 ]] || fail "the installed program ended with status $status: $(cat "$work/err.txt")"
[[ ! -s $work/err.txt ]] || fail "the installed program wrote to standard error: $(cat "$work/err.txt")"
own=$home/.local/share/velkor
cmp -s "$source/examples/priklad.dat" "$own/priklad.dat" || fail "the own folder was not seeded from the installation"
grep -q 'okruh.dat *priklad.dat' "$own/list.txt" || fail "the file list does not show the examples: $(cat "$own/list.txt")"
echo "ok: the installed program seeds ~/.local/share/velkor and lists its examples"

# ---------------------------------------------------------------------------------------------
# The Debian package

(cd "$build" && cpack -G DEB -B "$work/package" >"$work/cpack.log" 2>&1) || fail "cpack failed: $(cat "$work/cpack.log")"
deb=$work/package/velkor_1.0_amd64.deb
[[ $(dpkg --print-architecture) == amd64 ]] || deb=$(ls "$work"/package/velkor_1.0_*.deb 2>/dev/null | head -1)
[[ -f $deb ]] || fail "no velkor_1.0_amd64.deb: $(ls "$work/package")"
depends=$(dpkg-deb --field "$deb" Depends)
for library in libsdl2 libpng libc6 libstdc++6; do
    [[ $depends == *"$library"* ]] || fail "the package does not depend on $library: $depends"
done
contents=$(dpkg-deb --contents "$deb" | awk '{ print $6 }')
for file in ./usr/bin/velkor ./usr/share/applications/velkor.desktop ./usr/share/man/man1/velkor.1.gz \
    ./usr/share/icons/hicolor/256x256/apps/velkor.png ./usr/share/velkor/examples/priklad.dat \
    ./usr/share/doc/velkor/copyright ./usr/share/doc/velkor/README.md ./usr/share/doc/velkor/screens/window.png \
    ./usr/lib/udev/rules.d/60-velkor-bridge.rules; do
    grep -qx -- "$file" <<<"$contents" || fail "the package lacks $file"
done
# What the package would install runs as installed: unpacked into a root of its own.
dpkg-deb --extract "$deb" "$work/unpacked"
"$work/unpacked/usr/bin/velkor" --version >/dev/null || fail "the packaged program does not run"
# ... and its documents' links lead to what the package itself holds.
out=$(python3 "$source/tests/docs/links.py" --within "$work/unpacked" --project "$project" --source "$source" \
    "$work"/unpacked/usr/share/doc/velkor/*.md) || fail "a packaged document's link leads nowhere: $out"
echo "ok: $(basename "$deb"), Depends: $depends"
if command -v lintian >/dev/null; then
    verdict=$(lintian "$deb" 2>/dev/null)
    grep -E '^[EW]: ' <<<"$verdict" && fail "lintian finds errors or warnings in the package"
    echo "ok: lintian finds no error and no warning${verdict:+ (only: $(tr '\n' ' ' <<<"$verdict"))}"
else
    echo "lintian is not installed: the package is not checked by it"
fi
echo "passed"
