#!/usr/bin/env bash
# The real SDL window, driven as a person would: under a private virtual X server, keys typed with
# xdotool, the window photographed with ImageMagick, the beep written by SDL's disk audio driver.
#
#   bash window_test.sh path/to/velkor
#
# Exit status: 0 passed, 1 failed, 77 skipped (no Xvfb, xdotool or ImageMagick on this machine).
# A failure keeps the photographs and traces and says where.
set -u

velkor=${1:?usage: window_test.sh path/to/velkor}
velkor=$(realpath "$velkor")
SKIP=77

work=$(mktemp -d "${TMPDIR:-/tmp}/velkor-window.XXXXXX")
xvfb_pid=
velkor_pid=
keep=${VELKOR_KEEP_WINDOW_TEST:-}  # set to keep the folder after a pass too

cleanup() {
    [[ -n $velkor_pid ]] && kill -KILL "$velkor_pid" 2>/dev/null && wait "$velkor_pid" 2>/dev/null
    [[ -n $xvfb_pid ]] && kill -TERM "$xvfb_pid" 2>/dev/null && wait "$xvfb_pid" 2>/dev/null
    if [[ -n $keep ]]; then echo "the photographs, traces and output are kept in $work"; else rm -rf "$work"; fi
}
trap cleanup EXIT

session=
fail() {
    keep=1
    echo "FAIL${session:+ ($session)}: $*"
    [[ -n $session && -d $work/$session ]] && show_session "$work/$session"
    exit 1
}

# ---------------------------------------------------------------------------------------------
# Without any display the program says how to run it instead, and shows nothing.

out=$(timeout -s KILL 20 env -u DISPLAY -u WAYLAND_DISPLAY SDL_AUDIODRIVER=dummy "$velkor" --port=script 2>&1 >/dev/null)
status=$?
[[ $status == 2 ]] || fail "with no display the exit status is $status, not 2 (said: $out)"
[[ $(printf '%s\n' "$out" | wc -l) == 1 ]] || fail "with no display more than one line: $out"
[[ $out == *--video=headless* && $out == *xvfb-run* ]] ||
    fail "the no-display message names neither --video=headless nor xvfb-run: $out"
echo "ok: no display: $out"

# ---------------------------------------------------------------------------------------------
# The virtual X server.

for tool in Xvfb xdotool import convert python3; do
    command -v "$tool" >/dev/null || { echo "skipped: $tool is not installed"; exit $SKIP; }
done

# Xvfb picks a free display number itself and writes it to the descriptor.
source "$(dirname "$0")/xvfb.sh"
start_xvfb 2048x1200

# ---------------------------------------------------------------------------------------------
# Helpers.

# start NAME ARGS...: velkor in a fresh folder $work/NAME, with a trace and the disk audio driver.
start() {
    session=$1
    shift
    mkdir -p "$work/$session"
    (
        cd "$work/$session" || exit 1
        exec env SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE="$work/$session/audio.raw" \
            "$velkor" --trace="$work/$session/trace.txt" "$@" >stdout.txt 2>stderr.txt
    ) &
    velkor_pid=$!
    await_window
}

# finish: waits for velkor to end by itself; sets $status.
finish() {
    await_end
}

keys() { xdotool key --delay 30 "$@" || fail "xdotool could not press $*"; }

shot() {
    import -window "$window" "$work/$session/$1.png" 2>/dev/null || fail "cannot photograph the window"
    echo "$work/$session/$1.png"
}

# colours PNG GEOMETRY: the colours other than black inside GEOMETRY, one "#RRGGBB COUNT" a line.
colours() {
    convert "$1" -crop "$2" +repage -format %c histogram:info:- |
        awk '{ for (i = 1; i <= NF; i++) if ($i ~ /^#[0-9A-F]+$/ && length($i) == 7 && $i != "#000000") { sub(":", "", $1); print $i, $1 } }'
}

# wait_for DESCRIPTION COMMAND...: runs COMMAND every 0.2 s until it succeeds, for up to 20 s.
wait_for() {
    local what=$1
    shift
    for _ in $(seq 100); do
        "$@" && return 0
        kill -0 "$velkor_pid" 2>/dev/null || fail "velkor ended while waiting for $what"
        sleep 0.2
    done
    fail "timed out waiting for $what"
}

# drawn PNG GEOMETRY: some colour other than black is there.
drawn() { [[ -n $(colours "$1" "$2") ]]; }
# shows_drawn NAME GEOMETRY: a fresh photograph NAME has something drawn in GEOMETRY.
shows_drawn() { drawn "$(shot "$1")" "$2"; }
title_has() { [[ $(xdotool getwindowname "$window") == *"$1"* ]]; }

# only_colour PNG GEOMETRY HEX WHAT: the only colour drawn there is HEX, in at least 500 pixels.
only_colour() {
    local found
    found=$(colours "$1" "$2")
    [[ $(wc -l <<<"$found") == 1 && $found == "$3 "* && ${found#* } -ge 500 ]] ||
        fail "$4 at $2 should be $3 alone, found: ${found:-nothing}"
}

# in_order EVENT...: the trace holds these events (the text after the time) in this order.
in_order() {
    awk -v want="$(printf '%s\n' "$@")" '
        BEGIN { n = split(want, w, "\n"); i = 1 }
        i <= n { line = $0; sub(/^[0-9]+ /, "", line); if (line == w[i]) i++ }
        END { if (i <= n) { print "missing or out of order: " w[i]; exit 1 } }' "$work/$session/trace.txt" ||
        fail "the trace does not hold, in order: $*"
}

last_outport() { grep ' outport 0x378 ' "$work/$session/trace.txt" | tail -1 | awk '{ print $4 }'; }

# The palette as the window shows it, by colour number.
PALETTE=('#000000' '#0000AA' '#00AA00' '#00AAAA' '#AA0000' '#AA00AA' '#AA5500' '#AAAAAA'
    '#555555' '#5555FF' '#55FF55' '#55FFFF' '#FF5555' '#FF55FF' '#FFFF55' '#FFFFFF')

# Window areas at the default scale 2: twice the design-space pixels.
TALVIK=560x112+204+96                        # "TALVIK" at (99, 49), size 10
MENU_LINE=(900x60+96+96 900x60+96+236 900x60+96+376 900x60+96+516 900x60+96+696)  # y 49 .. 349
QUESTION=600x60+96+796                       # the quit question at (49, 399), left of the title's credits

# The title's colour: "TALVIK" is drawn whole in one colour of a pass, 1 to 9.
check_title() {
    local found colour
    found=$(colours "$1" "$TALVIK")
    [[ $(wc -l <<<"$found") == 1 ]] || fail "the title is not drawn in one colour: ${found:-nothing}"
    colour=${found%% *}
    for n in 1 2 3 4 5 6 7 8 9; do
        [[ $colour == "${PALETTE[$n]}" ]] && { echo "ok: $2 title in colour $n ($colour)"; return; }
    done
    fail "the title's colour $colour is none of the colours 1 to 9"
}

# ---------------------------------------------------------------------------------------------
# The main menu: title, a refused key, the quit question, the title again, the end.

start menu --port=script
[[ $(xdotool getwindowgeometry "$window") == *"Geometry: 1280x960"* ]] ||
    fail "the window is not 640 x 480 scaled by 2: $(xdotool getwindowgeometry "$window")"

wait_for "the title screen" shows_drawn title "$TALVIK"
check_title "$work/menu/title.png" "first"

# Typed ahead while the title is up: a key to leave it, a refused 'x', ESC. The menu's first pass
# (colours 1 to 5) finds 'x' waiting, so the colours stop cycling there; the beep follows, then ESC
# brings up the question over the menu.
keys space x Escape
wait_for "the quit question" shows_drawn question "$QUESTION"
sleep 0.3
picture=$(shot question)
for i in 0 1 2 3 4; do
    only_colour "$picture" "${MENU_LINE[$i]}" "${PALETTE[$((i + 1))]}" "menu line $((i + 1))"
done
only_colour "$picture" "$QUESTION" "${PALETTE[5]}" "the quit question"
echo "ok: menu lines in colours 1 to 5, the quit question in colour 5"

keys a
back_at_title() {
    local picture
    picture=$(shot back)
    ! drawn "$picture" "$QUESTION" && drawn "$picture" "$TALVIK"
}
wait_for "the title screen again" back_at_title
check_title "$work/menu/back.png" "closing"
keys space
finish
[[ $status == 0 ]] || fail "the program ended with status $status, not 0"
in_order "screen graphics" "key 32" "key 120" "sound 500" "nosound" "key 27" "key 97" "key 32" "exit 0"
beep_ms=$(awk '$2 == "sound" && $3 == "500" { on = $1 } $2 == "nosound" && on != "" { print $1 - on; exit }' \
    "$work/menu/trace.txt")
[[ $beep_ms -ge 100 && $beep_ms -lt 1000 ]] || fail "the beep lasted $beep_ms ms in the trace"
echo "ok: refused key beeped (sound 500 .. nosound, $beep_ms ms), ESC, 'a', a key: exit 0"

# The beep as the sound card got it: about 100 ms of a 500 Hz square wave (44.1 kHz, 16-bit mono).
if command -v sox >/dev/null; then
    raw=(-t raw -r 44100 -e signed -b 16 -c 1 "$work/menu/audio.raw")
    trim=(silence 1 1 0.1% reverse silence 1 1 0.1% reverse)
    length=$(sox "${raw[@]}" -n "${trim[@]}" stat 2>&1 | awk '/^Length/ { print $3 }')
    peak=$(sox "${raw[@]}" -n "${trim[@]}" stat -freq 2>&1 |
        awk 'NF == 2 && $1 ~ /^[0-9.]+$/ && $2 > best { best = $2; hz = $1 } END { print hz }')
    awk -v s="${length:-0}" -v hz="${peak:-0}" 'BEGIN { exit !(s >= 0.08 && s <= 0.3 && hz >= 450 && hz <= 550) }' ||
        fail "the beep on the sound card: ${length:-no} s, strongest at ${peak:-no} Hz"
    echo "ok: the beep on the sound card: $length s, strongest at $peak Hz"
else
    echo "note: sox is not installed; the beep's sound was not measured"
fi

# ---------------------------------------------------------------------------------------------
# The tones on the sound card are the trace's: three refused keys some time apart, each
# beep on the sound card as long as the program's sound .. nosound, to the millisecond, and as far
# from the one before. The sound device opens for the first tone and closes after the last.

start tones --port=script --scale=1
wait_for "the title screen" shows_drawn title 280x56+102+48
keys space
beeped() { [[ $(grep -c ' nosound$' "$work/tones/trace.txt" 2>/dev/null) -ge $1 ]]; }
for n in 1 2 3; do
    keys x
    wait_for "beep $n" beeped "$n"
    sleep 0.$((1 + n))
done
keys Escape a space
finish
[[ $status == 0 ]] || fail "the program ended with status $status, not 0"
python3 - "$work/tones/audio.raw" "$work/tones/trace.txt" <<'PYTHON' || fail "the tones on the sound card are not the trace's"
import struct, sys
raw = open(sys.argv[1], "rb").read()
samples = struct.unpack("<%dh" % (len(raw) // 2), raw[: len(raw) // 2 * 2])
rate = 44100.0
played = []  # (start ms, length ms, periods): runs of samples that are not silence
i = 0
while i < len(samples):
    if samples[i] == 0:
        i += 1
        continue
    first, rises = i, 1
    while i < len(samples) and samples[i] != 0:
        if i > first and samples[i - 1] < 0 < samples[i]:
            rises += 1
        i += 1
    played.append((1000 * first / rate, 1000 * (i - first) / rate, rises))
traced, on = [], None
for line in open(sys.argv[2]):
    ms, what = line.split()[0], line.split()[1:]
    if what == ["sound", "500"]:
        on = int(ms)
    elif what == ["nosound"] and on is not None:
        traced.append((on, int(ms) - on))
        on = None
print("traced (start, ms):", traced)
print("played (start, ms, periods):", [(round(s, 2), round(l, 2), p) for s, l, p in played])
if len(played) != len(traced) or len(traced) != 3:
    sys.exit("%d tones played, %d traced" % (len(played), len(traced)))
for (start, length, periods), (_, ms) in zip(played, traced):
    # The trace's moments are whole milliseconds: a length there is within a millisecond.
    if abs(length - ms) > 1.0 or abs(periods - length / 2.0) > 1:
        sys.exit("a tone of %.2f ms and %d periods where the trace has %d ms of 500 Hz" % (length, periods, ms))
for k in (1, 2):
    gap_played, gap_traced = played[k][0] - played[k - 1][0], traced[k][0] - traced[k - 1][0]
    if abs(gap_played - gap_traced) > 1.0:
        sys.exit("tone %d came %.2f ms after the one before, in the trace %d ms" % (k + 1, gap_played, gap_traced))
PYTHON
echo "ok: three beeps on the sound card as long and as far apart as the trace's"

# ---------------------------------------------------------------------------------------------
# Every kind of key at the main menu, which refuses them all with a beep and reads the next: the
# codes reach the program exactly as the DOS keyboard gives them, and keys that have no code (a
# letter outside ASCII, Ctrl+C) give none. Then 'p' and 'z' bring up the file list, on the text
# screen: in the same window, 640 x 400 at scale 2 between black bands of 80 window rows above and
# below. The list writes from the top row on, so a screen stretched or placed at the top would
# reach into the upper band.

mkdir -p "$work/keys"
: >"$work/keys/okruh.dat"  # something to list
start keys --port=script
wait_for "the title screen" shows_drawn title "$TALVIK"
# The window's type-ahead holds 15 keystrokes, as the PC's keyboard buffer does: the keys go in three
# handfuls, each once the program has read the one before.
keys_read() { [[ $(grep -c ' key ' "$work/keys/trace.txt" 2>/dev/null) -ge $1 ]]; }
keys space Tab BackSpace Return KP_Enter Up Down Left Right Home End Prior Next Insert
wait_for "the first handful of keys to be read" keys_read 23
keys Delete F1 F2 F3 F4 F5 F6 F7 F8 F9 F10 F11 F12
wait_for "the second handful of keys to be read" keys_read 49
keys A adiaeresis ctrl+c KP_Left 7 p z
# The list alone is grey (7) on black; the title and the menus before it are in many colours.
shows_list() { [[ $(colours "$(shot list)" 1280x960+0+0) == "#AAAAAA "* ]]; }
wait_for "the file list on the text screen" shows_list
picture=$work/keys/list.png
[[ -z $(colours "$picture" 1280x80+0+0) && -z $(colours "$picture" 1280x80+0+880) ]] ||
    fail "the text screen is not centred between black bands"
echo "ok: the file list on the text screen, between black bands"
# A wider window keeps the picture's shape: the same 1280 x 960 picture, centred between black bars
# of 80 columns, with the list (written from the left edge on) inside it.
xdotool windowsize --sync "$window" 1440 960 || fail "cannot resize the window"
[[ $(xdotool getwindowgeometry "$window") == *"Geometry: 1440x960"* ]] ||
    fail "the window did not become 1440 x 960: $(xdotool getwindowgeometry "$window")"
centred() {
    local picture
    picture=$(shot wide)
    [[ $(colours "$picture" 1280x960+80+0) == "#AAAAAA "* && -z $(colours "$picture" 80x960+0+0) &&
        -z $(colours "$picture" 80x960+1360+0) && -n $(colours "$picture" 80x960+80+0) ]]
}
wait_for "the list centred in the wider window" centred
echo "ok: the wider window shows the picture centred between black bars"
keys space Escape Escape a space
finish
[[ $status == 0 ]] || fail "the program ended with status $status, not 0"
read_codes=$(awk '$2 == "key" { printf "%s ", $3 }' "$work/keys/trace.txt")
want_codes="32 9 8 13 13 0 72 0 80 0 75 0 77 0 71 0 79 0 73 0 81 0 82 0 83 \
0 59 0 60 0 61 0 62 0 63 0 64 0 65 0 66 0 67 0 68 0 133 0 134 65 0 75 55 112 122 32 27 27 97 32 "
[[ $read_codes == "$want_codes" ]] || fail "the keys were read as: $read_codes
                         and should be: $want_codes"
echo "ok: Tab, Backspace, Enter, the arrow, editing and function keys, 'A', keypad and digit keys"

# ---------------------------------------------------------------------------------------------
# Manual control in a window at scale 1: the keys of the person's keyboard as the program reads
# them, the train's state in the window's title, and the close button stopping the train.

start close --scale=1
[[ $(xdotool getwindowgeometry "$window") == *"Geometry: 640x480"* ]] ||
    fail "the window is not 640 x 480 at scale 1: $(xdotool getwindowgeometry "$window")"
wait_for "the title screen" shows_drawn title 280x56+102+48
# '.' runs slow to the right; Up (0, 72), the keypad's Home with Num Lock off (0, 71) and '<' are
# refused; 'x' runs fast.
keys space r period Up KP_Home shift+comma x
wait_for "the train running fast in the window's title" title_has "fast"
echo "ok: the window's title: $(xdotool getwindowname "$window")"

# The close button: what a window manager sends when it is pressed.
press_close "$window" >/dev/null
finish
[[ $status == 0 ]] || fail "closing the window ended with status $status, not 0"
in_order "key 114" "key 46" "outport 0x378 0x005f" "key 0" "sound 500" "nosound" "key 72" "sound 500" \
    "nosound" "key 0" "key 71" "key 60" "sound 500" "nosound" "key 120" "outport 0x378 0x004f" \
    "window-close" "outport 0x378 0x0000" "exit 0"
[[ $(last_outport) == 0x0000 ]] || fail "the train was left with $(last_outport) after the window closed"
echo "ok: '.' Up keypad-Home '<' 'x' read as 46, 0 72, 0 71, 60, 120; the close button stopped the train, exit 0"

# ---------------------------------------------------------------------------------------------
# The monitor beside the picture (--monitor): at scale 2 the window is (640 + 280) x 480 doubled,
# with the panel from column 1280 on. Its lamps show the byte on the wire, the simulated train moves
# in it while the program's picture stays as it is, and with sim:manual a click on the "arrived"
# lamp is the sensor.

# panel_pixel PNG X Y: the colour of the panel's picture pixel (X, Y) (scale 1) in a photograph.
panel_left=1280
panel_pixel() { convert "$1" -format "%[hex:p{$((panel_left + 2 * $2 + 1)),$((2 * $3 + 1))}]" info: 2>/dev/null; }
# The lamps' centres in the panel: bits 7 to 4 in a row, the station bits 3 to 0 below them.
lamp_x=(76 56 36 16 196 136 76 16)
lamp_y=(48 48 48 48 24 24 24 24)
# check_lamps PNG BYTE: each lamp lit (40FF40) or dark (1E3A1E) as its bit of BYTE.
check_lamps() {
    local bit want got
    for bit in 0 1 2 3 4 5 6 7; do
        want=1E3A1E
        (($2 >> bit & 1)) && want=40FF40
        got=$(panel_pixel "$1" "${lamp_x[$bit]}" "${lamp_y[$bit]}")
        [[ ${got^^} == "$want" ]] || fail "bit $bit of $(printf 0x%02x "$2") shows $got, not $want"
    done
    echo "ok: the monitor's lamps show $(printf 0x%02x "$2")"
}
sent() { grep -q " outport 0x378 $1\$" "$work/$session/trace.txt" 2>/dev/null; }
# differ PNG PNG GEOMETRY: how many pixels inside GEOMETRY differ.
differ() {
    convert "$1" -crop "$3" +repage "$1.part.png" && convert "$2" -crop "$3" +repage "$2.part.png" ||
        fail "cannot crop the photographs"
    compare -metric AE "$1.part.png" "$2.part.png" null: 2>&1 | awk 'NR == 1 { print int($1) }'
}

mkdir -p "$work/monitor"
printf 'p,p,0,9\r\nk,\r\n' >"$work/monitor/far.dat"  # slowly from station 0 to 9: a long trip
start monitor --monitor --port=sim
[[ $(xdotool getwindowgeometry "$window") == *"Geometry: 1840x960"* ]] ||
    fail "the window with the monitor is not 920 x 480 scaled by 2: $(xdotool getwindowgeometry "$window")"
wait_for "the title screen" shows_drawn title "$TALVIK"
keys space g f a r Return  # the menu takes 'g', the file-name prompt the rest
wait_for "the trip's command 0x59" sent 0x0059
sleep 0.5
first=$(shot trip1)
check_lamps "$first" 0x59
sleep 1
second=$(shot trip2)
[[ $(differ "$first" "$second" 1280x960+0+0) == 0 ]] ||
    fail "the program's picture changed while the train travelled: $(differ "$first" "$second" 1280x960+0+0) pixels"
moved=$(differ "$first" "$second" 560x960+1280+0)
[[ $moved -gt 0 ]] || fail "the panel did not change while the train travelled"
echo "ok: during the trip only the panel changed ($moved pixels): the train moves, its time to go runs down"
# A wider window keeps the picture and the panel together, centred between black bars of 80 columns.
xdotool windowsize --sync "$window" 2000 960 || fail "cannot resize the window"
panel_left=1360
beside_centred() {
    local picture
    picture=$(shot wide)
    [[ -z $(colours "$picture" 80x960+0+0) && -z $(colours "$picture" 80x960+1920+0) &&
        $(panel_pixel "$picture" 76 24) == 40[Ff][Ff]40 ]]
}
wait_for "the picture and the panel centred in the wider window" beside_centred
check_lamps "$work/monitor/wide.png" 0x59
panel_left=1280
keys Escape a
wait_for "the run to end" sent 0x0000
keys Escape a space
finish
[[ $status == 0 ]] || fail "the monitor session ended with status $status, not 0"

# The hand-worked sensor: the train has long arrived, but the sensor wait ends only with the click.
mkdir -p "$work/hand"
printf 'p,r,0,5\r\nk,\r\n' >"$work/hand/five.dat"
start hand --monitor --port=sim:manual
wait_for "the title screen" shows_drawn title "$TALVIK"
keys space g f i v e Return
wait_for "the step's command 0x45" sent 0x0045
sleep 6  # the simulated train needs about four seconds to station 5
picture=$(shot waiting)
check_lamps "$picture" 0x45
dark=$(panel_pixel "$picture" 16 96)
[[ ${dark^^} == 3E3010 ]] || fail "the arrived lamp shows $dark before the click, not 3E3010"
sent 0x0000 && fail "the sensor wait ended before the click"
xdotool mousemove --window "$window" $((1280 + 2 * 16 + 1)) $((2 * 96 + 1)) click 1 || fail "cannot click"
wait_for "the run to end after the click" sent 0x0000
lit=$(panel_pixel "$(shot clicked)" 16 96)
[[ ${lit^^} == FFB000 ]] || fail "the arrived lamp shows $lit after the click, not FFB000"
in_order "outport 0x378 0x0045" "inport 0x379 0x0008" "outport 0x378 0x0000"
echo "ok: a click on the arrived lamp ended the sensor wait"
keys space Escape a space
finish
[[ $status == 0 ]] || fail "the hand sensor session ended with status $status, not 0"

# ---------------------------------------------------------------------------------------------
# A termination signal with the window open is the program's, not the window's: the port gets the
# all-stop and the status says which signal.

start signal
wait_for "the title screen" shows_drawn title "$TALVIK"
kill -TERM "$velkor_pid"
finish
[[ $status == 143 ]] || fail "SIGTERM ended the program with status $status, not 143"
in_order "signal 15" "outport 0x378 0x0000" "exit 143"
echo "ok: SIGTERM with the window open: the all-stop, exit 143"

# ---------------------------------------------------------------------------------------------
# The display going away under the program (the session ends, the X server dies) is taken as the
# window closing: the all-stop, then the end, rather than the process dying with the train running.
# This ends the X server, so it comes last.

start lost
wait_for "the title screen" shows_drawn title "$TALVIK"
kill -TERM "$xvfb_pid"
wait "$xvfb_pid" 2>/dev/null
xvfb_pid=
finish
[[ $status == 0 ]] || fail "losing the display ended the program with status $status, not 0"
in_order "window-close" "outport 0x378 0x0000" "exit 0"
grep -q "connection to the display was lost" "$work/lost/stderr.txt" ||
    fail "losing the display was not reported on standard error"
echo "ok: the display lost: the all-stop, exit 0"

session=
echo "passed"
