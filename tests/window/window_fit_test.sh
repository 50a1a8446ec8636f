#!/usr/bin/env bash
# The window fits the screen it opens on: under private virtual X servers of 1366 x 768 (a laptop)
# and 1024 x 768, the window takes the largest whole scale whose window, title bar included, fits
# (scale 1 on both), with the monitor beside it too; --scale still wins. Resized, the picture keeps
# its 4:3 shape between black bars, and its pixels stay sharp: only the palette's colours.
#
#   bash window_fit_test.sh path/to/velkor
#
# Exit status: 0 passed, 1 failed, 77 skipped (no Xvfb, xdotool or ImageMagick on this machine).
set -u

velkor=${1:?usage: window_fit_test.sh path/to/velkor}
velkor=$(realpath "$velkor")
SKIP=77

for tool in Xvfb xdotool import convert; do
    command -v "$tool" >/dev/null || { echo "skipped: $tool is not installed"; exit $SKIP; }
done

work=$(mktemp -d "${TMPDIR:-/tmp}/velkor-fit.XXXXXX")
xvfb_pid=
velkor_pid=
keep=
cleanup() {
    [[ -n $velkor_pid ]] && kill -KILL "$velkor_pid" 2>/dev/null && wait "$velkor_pid" 2>/dev/null
    [[ -n $xvfb_pid ]] && kill -TERM "$xvfb_pid" 2>/dev/null && wait "$xvfb_pid" 2>/dev/null
    if [[ -n $keep ]]; then echo "the photographs are kept in $work"; else rm -rf "$work"; fi
}
trap cleanup EXIT

session=
fail() {
    keep=1
    echo "FAIL${session:+ ($session)}: $*"
    [[ -n $session ]] && { echo "--- standard error"; cat "$work/$session/stderr.txt" 2>/dev/null; }
    exit 1
}

source "$(dirname "$0")/xvfb.sh"

# start NAME ARGS...: velkor in a fresh folder $work/NAME.
start() {
    session=$1
    shift
    mkdir -p "$work/$session"
    (
        cd "$work/$session" || exit 1
        exec env SDL_AUDIODRIVER=dummy "$velkor" --port=script "$@" >stdout.txt 2>stderr.txt
    ) &
    velkor_pid=$!
    await_window
}

stop() {
    kill -TERM "$velkor_pid" 2>/dev/null
    wait "$velkor_pid" 2>/dev/null
    velkor_pid=
}

size() { xdotool getwindowgeometry "$window" | awk '/Geometry:/ { print $2 }'; }

# ---------------------------------------------------------------------------------------------
# The scale chosen on each screen.

declare -A SCREENS=([1366x768]="640x480 920x480" [1024x768]="640x480 920x480")
for screen in 1366x768 1024x768; do
    read -r plain beside <<<"${SCREENS[$screen]}"
    start_xvfb "$screen"
    start "plain-$screen"
    [[ $(size) == "$plain" ]] || fail "on $screen the window is $(size), not $plain"
    stop
    start "monitor-$screen" --monitor
    [[ $(size) == "$beside" ]] || fail "on $screen the window with the monitor is $(size), not $beside"
    stop
    start "told-$screen" --scale=2
    [[ $(size) == 1280x960 ]] || fail "on $screen --scale=2 gave $(size), not 1280x960"
    stop
    echo "ok: on $screen the window is $plain ($beside with the monitor); --scale=2 gives 1280x960"
    kill -TERM "$xvfb_pid"
    wait "$xvfb_pid" 2>/dev/null
    xvfb_pid=
done

# ---------------------------------------------------------------------------------------------
# Resized, on the laptop's screen: manual control, whose picture is dark grey (#555555) to its
# edges, in a wider and in a taller window.

PALETTE='^#(000000|0000AA|00AA00|00AAAA|AA0000|AA00AA|AA5500|AAAAAA|555555|5555FF|55FF55|55FFFF|FF5555|FF55FF|FFFF55|FFFFFF)$'

shot() {
    import -window "$window" "$work/$session/$1.png" 2>/dev/null || fail "cannot photograph the window"
    echo "$work/$session/$1.png"
}
pixel() { convert "$1" -format "%[hex:p{$2,$3}]" info: 2>/dev/null; }
# colours PNG GEOMETRY: every colour inside GEOMETRY, one a line.
colours() {
    convert "$1" -crop "$2" +repage -format %c histogram:info:- |
        awk '{ for (i = 1; i <= NF; i++) if ($i ~ /^#[0-9A-F]+$/ && length($i) == 7) print $i }'
}

start_xvfb 1366x768
mkdir -p "$work/resize"
printf 'wait 300\nkey Space\nwait 1500\nkey r\n' >"$work/resize/script.txt"
start resize --script="$work/resize/script.txt"
drawn_grey() { [[ $(pixel "$(shot manual)" 2 470) == 555555 ]]; }
for _ in $(seq 100); do
    drawn_grey && break
    sleep 0.2
done
drawn_grey || fail "manual control's dark grey picture did not come"

# check_fit W H X Y PW PH: the window resized to W x H shows the picture PW x PH at (X, Y), black
# outside it, dark grey at its edges, in the palette's colours alone.
check_fit() {
    local w=$1 h=$2 x=$3 y=$4 pw=$5 ph=$6 picture
    xdotool windowsize --sync "$window" "$w" "$h" || fail "cannot resize the window to ${w}x$h"
    [[ $(size) == "${w}x$h" ]] || fail "the window became $(size), not ${w}x$h"
    for _ in $(seq 50); do
        picture=$(shot "fit-${w}x$h")
        [[ $(pixel "$picture" "$x" $((y + ph - 3))) == 555555 ]] && break
        sleep 0.1
    done
    local inside=(
        "$x $((y + ph / 2))" "$((x + pw - 1)) $((y + ph / 2))" "$((x + pw / 2)) $((y + ph - 1))"
        "$((x + 1)) $((y + ph - 2))"
    )
    for p in "${inside[@]}"; do
        # shellcheck disable=SC2086
        [[ $(pixel "$picture" $p) == 555555 ]] || fail "in ${w}x$h the picture's edge at ($p) is not dark grey"
    done
    if ((x > 0)); then
        [[ $(colours "$picture" "${x}x$h+0+0") == "#000000" ]] || fail "in ${w}x$h the left bar is not black"
        [[ $(colours "$picture" "$((w - x - pw))x$h+$((x + pw))+0") == "#000000" ]] ||
            fail "in ${w}x$h the right bar is not black"
    fi
    if ((y > 0)); then
        [[ $(colours "$picture" "${w}x$y+0+0") == "#000000" ]] || fail "in ${w}x$h the top bar is not black"
        [[ $(colours "$picture" "${w}x$((h - y - ph))+0+$((y + ph))") == "#000000" ]] ||
            fail "in ${w}x$h the bottom bar is not black"
    fi
    local odd
    odd=$(colours "$picture" "${pw}x$ph+$x+$y" | grep -Ev "$PALETTE")
    [[ -z $odd ]] || fail "in ${w}x$h the picture holds colours outside the palette (not sharp): $odd"
    echo "ok: resized to ${w}x$h, the picture is ${pw}x$ph at ($x, $y) between black bars, in the palette's colours"
}
# 1000 x 600: 1.25 times, 800 x 600, bars left and right. 700 x 700: 1.09 times, 700 x 525, bars
# above and below.
check_fit 1000 600 100 0 800 600
check_fit 700 700 0 87 700 525
stop

session=
echo "passed"
