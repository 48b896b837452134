#!/usr/bin/env bash
# End to end with a display whose screen changes size while the app runs (a resizable Xephyr
# inside Xvfb, openbox inside it): the app measures the screen again and moves its windows to
# the place it would give them at the start on a screen of the new size, the size they are
# held at with them, and a window opened later takes that place too.
# Usage: display_screen_resize.sh QUILLFEN DEVSERVICES CONFIG_FILE [PICTURES_FOLDER]
binary=$1 devservices=$2 config=$3 pictures=${4:-}
# shellcheck source=display.sh
source "$(dirname "$0")/display.sh"

for tool in Xephyr xwininfo xdpyinfo; do
  command -v "$tool" > /dev/null || { echo "SKIP: $tool is not installed (scripts/install-deps)"; exit 77; }
done

picture() { [ -z "$pictures" ] || picture_display "$pictures/$1"; }

xephyr="" outer=""
children+=(xephyr)

# A resizable X server in a window of the outer one, on a free display; DISPLAY and the
# host's display name it from then on. Its screen takes the size of its window.
start_display 2000x1400
outer=$DISPLAY
Xephyr -displayfd 3 -resizeable -screen 1280x1024 -nolisten tcp -noreset \
  3> "$work/nested" >> "$work/x.out" 2>&1 &
xephyr=$!
for _ in $(seq 1 300); do
  grep -q $'\n' "$work/nested" 2>/dev/null && break
  kill -0 "$xephyr" 2>/dev/null || fail "Xephyr did not start"
  sleep 0.1
done
export DISPLAY=":$(head -n 1 "$work/nested")"
host_display=$DISPLAY
for _ in $(seq 1 100); do xprop -root > /dev/null 2>&1 && break; sleep 0.1; done
nested_window=$(DISPLAY=$outer xdotool search --class Xephyr | head -1)
[ -n "$nested_window" ] || fail "Xephyr's window is not on $outer"

screen_size() { xdpyinfo | awk '/dimensions:/ { print $2 }'; }
resize_screen() {  # WIDTH HEIGHT
  DISPLAY=$outer xdotool windowsize "$nested_window" "$1" "$2"
  for _ in $(seq 1 100); do [ "$(screen_size)" = "$1x$2" ] && return 0; sleep 0.1; done
  fail "the nested screen is $(screen_size), not $1x$2"
}

# Where the app puts the phone's 1080x1920 screen on a WIDTHxHEIGHT display without panels:
# as large as it fits beside the frame's allowance (16 wide, 48 high, 32 of it above), centred.
expected_place() {  # WIDTH HEIGHT
  local room_w=$(($1 - 16)) room_h=$(($2 - 48)) w h
  w=$room_w h=$((room_w * 1920 / 1080))
  if [ $((room_w * 1920)) -gt $((room_h * 1080)) ]; then h=$room_h w=$((room_h * 1080 / 1920)); fi
  echo "$((8 + (room_w - w) / 2)) $((32 + (room_h - h) / 2)) $w $h"
}

geometry() { xwininfo -id "$(window_id "$1")" | awk '/Absolute upper-left X/ { x = $4 }
  /Absolute upper-left Y/ { y = $4 } /Width:/ { w = $2 } /Height:/ { h = $2 }
  END { print x, y, w, h }'; }

# Waits up to 20 s until the window is at the place the app gives it on a WIDTHxHEIGHT screen,
# wholly on the screen (its bottom too), and held at that size.
expect_placed() {  # TITLE WIDTH HEIGHT
  local want got x y w h
  want=$(expected_place "$2" "$3")
  for _ in $(seq 1 200); do
    got=$(geometry "$1")
    [ "$got" = "$want" ] && break
    sleep 0.1
  done
  [ "$got" = "$want" ] || fail "$1 is at $got (x y width height) on a $2x$3 screen, not at $want"
  read -r x y w h <<< "$got"
  [ "$x" -ge 0 ] && [ "$y" -ge 0 ] && [ $((x + w)) -le "$2" ] && [ $((y + h)) -le "$3" ] ||
    fail "$1 at $got is not wholly on the $2x$3 screen"
  xprop -id "$(window_id "$1")" WM_NORMAL_HINTS | grep -q "minimum size: $w by $h" ||
    fail "$1 is not held at ${w}x$h: $(xprop -id "$(window_id "$1")" WM_NORMAL_HINTS)"
}

start_game_on_display
expect_placed "Quillfen Catch" 1280 1024
picture screen-1280x1024.png

for size in "800 600" "480 360" "1920 1080" "1024 1280"; do
  read -r width height <<< "$size"
  resize_screen "$width" "$height"
  expect_placed "Quillfen Catch" "$width" "$height"
  expect_placed "Quillfen" "$width" "$height"
  picture "screen-${width}x$height.png"
done

# A smaller screen again, then a log-out: the game's window opened after it takes the place
# of the screen as it is now.
resize_screen 800 600
expect_placed "Quillfen Catch" 800 600
[ "$(game_callback logout)" = '{"msg":"Success"}' ] || fail "logout not answered"
wait_for_log "info ?platform=android" 2
expect_windows "Quillfen" "Quillfen Catch"
expect_placed "Quillfen Catch" 800 600
picture screen-800x600-after-logout.png

quit_host
stop_standins
echo "PASS"
