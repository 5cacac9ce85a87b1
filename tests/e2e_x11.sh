#!/usr/bin/env bash
# The built program in a real X server without a window manager, typed at
# with xdotool through the X server: the questions, the file-open dialog,
# the circle keys, Return twice, F9, Esc and cancelling the next file dialog.
# Checks the results file byte for byte, the snapshot's size and the exit code.
# With a third argument "desktop" a window manager (openbox) runs, with a
# 30-pixel panel at the bottom that reserves its strip (_NET_WM_STRUT): the
# program must still cover the whole screen (the snapshot's size says so)
# and a whole measurement must work with keys alone.
# With a third argument "limited" the program runs under a file size limit
# of 300 bytes (prlimit --fsize, put on it once it has started): the results
# file's header line fits, the block does not, and neither does a snapshot. Each must be reported in a
# message box instead of the kernel killing the program with SIGXFSZ; the
# results file must be cut back to its header line (no part of the failed
# block stays), and no torn snapshot or temporary file may be left.
# With a third argument "assist" the program runs as "eclipse --assist":
# the mouse (a click for the centre, the wheel for the radius, after * made
# the radius step 10 pixels) places the Moon's circle, f snaps it onto the limb (the block then names the Moon's
# true circle), f on the far-off shadow circle fails and leaves it where it
# is, and the CSV beside the results file gets the row: the Moon sub-pixel
# with deviations, the shadow as fitted by hand. Then a camera's RAW (a DNG
# made by the fourth argument, make_eclipses) is chosen and its Moon
# snapped, and the same scene as a colour camera's FITS, rows from the top.
# In every mode a named pipe is chosen first in the file dialog: the program
# must not wait on it but offer the dialog again.
set -euo pipefail
program=$1
make_samples=$2
mode=${3:-}
make_eclipses=${4:-}
# A fifth argument is one more option for the assist mode (--moon-face: the
# same run with f on the umbra's edge reading the built-in map's face).
assist_option=${5:-}

work=$(mktemp -d)
xvfb_pid=""
program_pid=""
desktop_pids=()
cleanup() {
  [ -n "$program_pid" ] && kill "$program_pid" 2>/dev/null || true
  for p in "${desktop_pids[@]}"; do kill "$p" 2>/dev/null || true; done
  # The server is waited for: while it shuts down it still holds its
  # abstract socket, and the next run's clients, which try that first,
  # would reach the dying server instead of their own.
  if [ -n "$xvfb_pid" ]; then
    kill "$xvfb_pid" 2>/dev/null || true
    wait "$xvfb_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

fail() {
  echo "FAIL: $*" >&2
  if [ -s "$work/program.log" ]; then echo "--- the program's output:" >&2; cat "$work/program.log" >&2; fi
  exit 1
}

# The server picks a free display itself and writes its number when it is
# ready: tests running side by side (ctest -j) cannot take the same one,
# which a search for a free lock file could not promise. Without -noreset
# the server starts over whenever its last client leaves (xdpyinfo below),
# and a client connecting meanwhile is refused ("Failed to open the
# display", seen from openbox on a slow machine).
Xvfb -displayfd 3 -noreset -screen 0 1024x768x24 -nolisten tcp 3>"$work/display" >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
for _ in $(seq 1 100); do [ -s "$work/display" ] && break; sleep 0.1; done
[ -s "$work/display" ] || fail "Xvfb did not start: $(cat "$work/xvfb.log")"
export DISPLAY=":$(head -1 "$work/display")"
xdpyinfo >/dev/null 2>&1 || fail "Xvfb on $DISPLAY does not answer"

if [ "$mode" = desktop ]; then
  # (Whole outputs compared: grep -q would end xprop early, and pipefail
  # would count that as a failure.)
  wm_ready() { [[ "$(xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null)" == *"window id"* ]]; }
  # A window manager that could not connect exits at once; it is started
  # again, at most three times.
  for attempt in 1 2 3; do
    openbox >>"$work/openbox.log" 2>&1 &
    openbox_pid=$!
    desktop_pids+=("$openbox_pid")
    for _ in $(seq 1 100); do
      wm_ready && break
      kill -0 "$openbox_pid" 2>/dev/null || break
      sleep 0.1
    done
    wm_ready && break
  done
  wm_ready || fail "openbox did not start: $(cat "$work/openbox.log")"
  xmessage -geometry 1024x30+0+738 -name panel "panel" >/dev/null 2>&1 &
  desktop_pids+=($!)
  panel=""
  for _ in $(seq 1 100); do panel=$(xdotool search --onlyvisible --classname panel 2>/dev/null | head -1 || true); [ -n "$panel" ] && break; sleep 0.1; done
  [ -n "$panel" ] || fail "the panel did not appear"
  xprop -id "$panel" -f _NET_WM_STRUT 32c -set _NET_WM_STRUT "0, 0, 0, 30"
  xprop -id "$panel" -f _NET_WM_STRUT_PARTIAL 32c -set _NET_WM_STRUT_PARTIAL "0, 0, 0, 30, 0, 0, 0, 0, 0, 0, 0, 1023"
  # The window manager now reports the free area without the strip.
  strip_reserved() { [[ "$(xprop -root _NET_WORKAREA 2>/dev/null)" == *"0, 0, 1024, 738"* ]]; }
  for _ in $(seq 1 50); do strip_reserved && break; sleep 0.1; done
  strip_reserved || fail "the panel reserves no strip: $(xprop -root _NET_WORKAREA)"
fi

"$make_samples" "$work/photos" >/dev/null
# Started in the photographs' folder: the file dialog shows it first. On the
# desktop it is started elsewhere with the photograph named, as the desktop
# entry's %f does: the dialog opens in its folder with it chosen.
cd "$work/photos"
arguments=()
[ "$mode" = assist ] && arguments=(--assist ${assist_option:+"$assist_option"})
if [ "$mode" = desktop ]; then
  cd "$work"
  arguments=("$work/photos/eclipse-6000x4000.jpg")
fi
"$program" "${arguments[@]}" > >(cat >"$work/program.log") 2>&1 &
program_pid=$!

visible() { xdotool search --onlyvisible --name "^$1\$" >/dev/null 2>&1; }
# Up to about a minute: the sanitizer build on a loaded machine once took
# longer than ten seconds to show its first window.
wait_visible() {
  for _ in $(seq 1 1200); do visible "$1" && { sleep 0.3; return 0; }; sleep 0.05; done
  fail "window '$1' did not appear"
}
wait_hidden() {
  for _ in $(seq 1 200); do visible "$1" || return 0; sleep 0.05; done
  fail "window '$1' did not close"
}
# Under a window manager the focus moves asynchronously: keys typed before
# it arrives would go elsewhere. Without one, X gives the focus at once.
focused() {
  [ "$mode" = desktop ] || return 0
  local id=""
  for _ in $(seq 1 200); do
    id=$(xdotool search --onlyvisible --name "^$1\$" 2>/dev/null | tail -1 || true)
    [ -n "$id" ] && [ "$(xdotool getactivewindow 2>/dev/null || true)" = "$id" ] && return 0
    sleep 0.05
  done
  fail "window '$1' did not get the focus"
}
answer() {
  wait_visible Eingabe
  focused Eingabe
  xdotool key ctrl+a
  [ -n "$1" ] && xdotool type --delay 20 "$1"
  xdotool key Return
  # The same dialog window comes back for the next question at once, so its
  # closing cannot be watched; the program answers within milliseconds.
  sleep 0.8
}

if [ "$mode" = limited ]; then
  # The limit is put on the running program once it asks its first
  # question: what Qt and fontconfig write while starting (their caches)
  # depends on the machine and is not under test.
  wait_visible Eingabe
  prlimit --pid "$program_pid" --fsize=300
  [ "$(prlimit --pid "$program_pid" --fsize --noheadings -o SOFT | tr -d ' ')" = 300 ] || fail "the size limit was not set"
fi
answer e
answer eclipse.txt
wait_visible "open image file"
focused "open image file"
if [ "$mode" = desktop ]; then
  # The photograph named on the command line is chosen: Return takes it.
  xdotool key Return
else
  # A named pipe named like a picture: not readable, the dialog comes again
  # (opening it for reading would wait for a writer for ever).
  mkfifo "$work/photos/pipe.jpg"
  xdotool key ctrl+a
  xdotool type --delay 10 "$work/photos/pipe.jpg"
  xdotool key Return
  sleep 1
  wait_visible "open image file"
  focused "open image file"
  xdotool key ctrl+a
  # The full path of a file in the folder the dialog shows, typed at a
  # person's pace: on the way the text names that folder, which Qt's dialog
  # selected and then kept, refusing the file.
  xdotool type --delay 60 "$work/photos/eclipse-6000x4000.jpg"
  xdotool key Return
fi
wait_hidden "open image file"
answer 4
answer 16.85
answer 0
answer 0
answer 920
sleep 1

focused "$(basename "$program")"

# The sample's Moon: centre (3000, 2000), radius 1000 in full-size pixels,
# (750, 500) and 250 at the reduction 4. The first circle starts at
# (250, 500) with radius 230.
if [ "$mode" = assist ]; then
  # The mouse and the radius step bring the circle where the keys do below:
  # a click puts the centre at (746, 500), * makes the step 10 pixels, two
  # wheel notches up make the radius 250.
  xdotool mousemove 746 500 click 1
  xdotool key asterisk
  xdotool click --repeat 2 --delay 50 4
else
  for _ in $(seq 1 31); do xdotool key Right; done
  for _ in $(seq 1 20); do xdotool key Prior; done
fi
if [ "$mode" = assist ]; then
  # The hand left the Moon's circle 16 full-size pixels to the left.
  xdotool key f
  sleep 1.5
fi
xdotool key Return
sleep 0.5
if [ "$mode" = assist ]; then
  # The shadow's starting circle lies far from the umbra's edge.
  xdotool key f
  sleep 1
fi
xdotool key Return
sleep 1

# A message box of the program: a second window with its name.
expect_box() {
  local boxes=0
  for _ in $(seq 1 100); do
    boxes=$(xdotool search --onlyvisible --name "^$(basename "$program")\$" 2>/dev/null | wc -l)
    [ "$boxes" -ge 2 ] && break
    kill -0 "$program_pid" 2>/dev/null || break
    sleep 0.05
  done
  kill -0 "$program_pid" 2>/dev/null || fail "the program died under a file size limit ($1)"
  [ "$boxes" -ge 2 ] || fail "no message box for $1"
}

header="$work/header.txt"
printf '%s\r\n' "Position of the shadow (rho',theta',x',y') on the moon" >"$header"
if [ "$mode" = limited ]; then
  expect_box "the results block that did not fit"
  cmp "$header" "$work/photos/eclipse.txt" || {
    echo "--- written"; cat -A "$work/photos/eclipse.txt" || true
    fail "the results file holds more than its header line after the failed block"
  }
  xdotool key Return
  sleep 0.5
  xdotool key F9
  expect_box "the snapshot that did not fit"
  [ ! -e "$work/photos/Ergebnis01.bmp" ] || fail "a torn snapshot was left"
  if ls -A "$work/photos" | grep -q '\.tmp-\|\.part-'; then fail "a temporary file was left"; fi
  xdotool key Return
  sleep 0.5
else
  xdotool key F9
  sleep 1
  expected="$work/expected.txt"
  cp "$header" "$expected"
  x=2984 y=2000
  if [ "$mode" = assist ]; then
    # The snapped circle, rounded to the picture at 1/4: the sample's true
    # centre (2999.5, 1999.5) lies halfway between two of its pixels, so
    # either neighbour is right.
    for _ in $(seq 1 100); do [ "$(wc -l <"$work/photos/eclipse.txt")" -ge 12 ] && break; sleep 0.1; done
    moon_line=$(sed -n 3p "$work/photos/eclipse.txt")
    [[ "$moon_line" =~ x:(2996|3000),\ y:(1996|2000),\ r:1000 ]] || fail "the snapped Moon is not on the limb: $moon_line"
    x=${BASH_REMATCH[1]} y=${BASH_REMATCH[2]}
  fi
  printf '%s\r\n' \
    "$work/photos/eclipse-6000x4000.jpg" \
    "                     the moon: x:$x, y:$y, r:1000" \
    "                   the shadow: x:$x, y:$(printf '%3d' $((y - 2000))), r:2500" \
    "                         rho': 2.000000" \
    "               position angle:  90.000"$'\xb0' \
    "                           x':-0.000000" \
    "                           y': 2.000000" \
    "" \
    "               ratio of radii: 2.500" \
    "         distance to the moon: 58.3 RE" \
    "" >>"$expected"
  # The program works the keys off one per tick; give a slow machine time.
  for _ in $(seq 1 100); do cmp -s "$expected" "$work/photos/eclipse.txt" && break; sleep 0.1; done
  cmp "$expected" "$work/photos/eclipse.txt" || {
    echo "--- expected"; cat -A "$expected"; echo "--- written"; cat -A "$work/photos/eclipse.txt" || true
    fail "results file differs"
  }
  snapshot_size=$((54 + 3 * 1024 * 768))
  for _ in $(seq 1 100); do
    [ "$(stat -c %s "$work/photos/Ergebnis01.bmp" 2>/dev/null || echo 0)" -eq "$snapshot_size" ] && break
    sleep 0.1
  done
  size=$(stat -c %s "$work/photos/Ergebnis01.bmp" 2>/dev/null || echo 0)
  [ "$size" -eq "$snapshot_size" ] || fail "snapshot has $size bytes"
  csv="$work/photos/eclipse.csv"
  if [ "$mode" = assist ]; then
    [ "$(wc -l <"$csv")" -eq 2 ] || fail "the CSV should hold its header and one row: $(cat "$csv")"
    head -1 "$csv" | grep -q '^file,status,width,height,moon_x,' || fail "the CSV's header: $(head -1 "$csv")"
    # file,status,width,height, then the Moon: x y r and their deviations,
    # arc, points; the shadow by hand as the block has it, deviations empty.
    tail -1 "$csv" | awk -F, -v file="$work/photos/eclipse-6000x4000.jpg" -v x="$x" -v y="$y" '
      function near(v, t, tol) { return v - t <= tol && t - v <= tol }
      $1 != file || $2 != "hand" || $3 != 6000 || $4 != 4000 { print "columns 1-4: " $0; exit 1 }
      !near($5, 2999.5, 0.5) || !near($6, 1999.5, 0.5) || !near($7, 1000, 0.5) { print "the Moon: " $0; exit 1 }
      !($8 > 0 && $9 > 0 && $10 > 0 && $11 > 100 && $12 > 20) { print "the Moon deviations, arc, points: " $0; exit 1 }
      $13 != x || $14 != y - 2000 || $15 != "2500" || $16 != "" || $20 != "" { print "the shadow: " $0; exit 1 }
    ' || fail "the CSV row is not as expected"
  elif [ -e "$csv" ]; then
    fail "a CSV was written without --assist"
  fi
fi

if [ "$mode" = assist ]; then
  # A linear photograph of one scene (make_eclipses' seed 1004, the truth
  # 653.89, 410.78, r 289.87 full-size pixels), made in FORMAT as FILE: Esc,
  # the file chosen in the dialog, shown at 1/2; a click on the Moon's
  # centre and f put the circle on the limb, rounded to the picture at 1/2:
  # 654, 410, 290 in the results block, and the CSV gets row ROWS - 1.
  snap_linear() {
    local format=$1 file=$2 rows=$3 what=$4
    "$make_eclipses" "$work/$format" 1 1600x1200 1004 ramp "$format" >/dev/null
    xdotool key Escape
    wait_visible "open image file"
    focused "open image file"
    xdotool key ctrl+a
    xdotool type --delay 10 "$work/$format/$file"
    xdotool key Return
    wait_hidden "open image file"
    answer 2
    answer 16.85
    answer 0
    answer 0
    answer 270
    sleep 1
    focused "$(basename "$program")"
    xdotool mousemove 327 205 click 1
    xdotool key f
    sleep 1.5
    xdotool key Return
    sleep 0.5
    xdotool key Return
    for _ in $(seq 1 100); do grep -q "$file" "$work/photos/eclipse.txt" && break; sleep 0.1; done
    sleep 0.5
    grep -A1 "$file" "$work/photos/eclipse.txt" | grep -q "the moon: x:654, y:410, r:290" || {
      echo "--- written"; cat -A "$work/photos/eclipse.txt" || true
      fail "the $what's Moon is not on its limb"
    }
    [ "$(wc -l <"$work/photos/eclipse.csv")" -eq "$rows" ] ||
      fail "the CSV should hold $rows lines after the $what: $(cat "$work/photos/eclipse.csv")"
  }
  # A camera's RAW, read in linear light.
  snap_linear dng sim-1004.dng 3 RAW
  # The same scene as a one-shot colour camera's FITS: its filter's mosaic,
  # rows stored from the top (ROWORDER = 'TOP-DOWN'). Shown the right way
  # up, the same click and f put the circle on the same limb; turned over,
  # the click would land 380 px from the Moon's centre.
  snap_linear fits-bayer sim-1004.fits 4 "colour FITS"
fi

# Esc starts the next measurement with the file dialog; cancelling it ends
# the program with exit code 0.
xdotool key Escape
wait_visible "open image file"
xdotool key Escape
for _ in $(seq 1 100); do kill -0 "$program_pid" 2>/dev/null || break; sleep 0.05; done
set +e
wait "$program_pid"
code=$?
set -e
program_pid=""
[ "$code" -eq 0 ] || fail "exit code $code after cancelling the file dialog"
echo "end-to-end in X11${mode:+ ($mode)}: results file and snapshot as expected"
