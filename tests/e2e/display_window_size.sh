#!/usr/bin/env bash
# End to end with a display (Xvfb and openbox): the app's windows keep the phone's shape and
# size. Each page is drawn as the phone at the size the app gave its window, so a window that
# a person maximises or resizes would show it in a corner, cut off or beside empty space: the
# window manager offers neither for the app window nor for the game's window, and refuses
# both when asked.
# Usage: display_window_size.sh QUILLFEN DEVSERVICES CONFIG_FILE [PICTURES_FOLDER]
binary=$1 devservices=$2 config=$3 pictures=${4:-}
# shellcheck source=display.sh
source "$(dirname "$0")/display.sh"

command -v xwininfo > /dev/null || { echo "SKIP: xwininfo is not installed"; exit 77; }

start_to_game

size() { xwininfo -id "$1" | awk '/Width:/ { w = $2 } /Height:/ { h = $2 } END { print w "x" h }'; }
# The middle of the window's title bar, just above the window: "X Y".
title_bar() { xwininfo -id "$1" | awk '/Absolute upper-left X/ { x = $4 }
  /Absolute upper-left Y/ { y = $4 } /Width:/ { w = $2 } END { print x + int(w / 2), y - 8 }'; }

# The size a window settles at once the app has placed it (a window being placed is a pixel
# wider for a moment).
settled_size() {
  local id=$1 was="" now
  for _ in $(seq 1 50); do
    now=$(size "$id")
    [ "$now" = "$was" ] && { echo "$now"; return 0; }
    was=$now
    sleep 0.2
  done
  fail "the window $id does not settle: $now"
}

# The window keeps `want` for two seconds after a person's request.
keeps_size() {
  local id=$1 want=$2 what=$3 now
  for _ in $(seq 1 20); do
    now=$(size "$id")
    [ "$now" = "$want" ] || fail "the window $id is $now after $what, not $want"
    sleep 0.1
  done
}

for title in "Quillfen" "Quillfen Catch"; do
  id=$(window_id "$title")
  want=$(settled_size "$id")
  actions=$(xprop -id "$id" _NET_WM_ALLOWED_ACTIONS)
  [[ $actions == *_NET_WM_ACTION_CLOSE* ]] || fail "$title: the manager names no actions: $actions"
  [[ $actions != *MAXIMIZE* && $actions != *RESIZE* ]] ||
    fail "$title: the window manager offers to maximise or resize it: $actions"

  wmctrl -i -r "$id" -b add,maximized_vert,maximized_horz
  keeps_size "$id" "$want" "maximising"
  # As a person does: the window in front, a double click on its title bar.
  wmctrl -i -a "$id"
  expect_active "$title"
  read -r x y <<< "$(title_bar "$id")"
  xdotool mousemove "$x" "$y" click --repeat 2 --delay 80 1
  keeps_size "$id" "$want" "a double click on its title bar"
  wmctrl -i -r "$id" -b remove,maximized_vert,maximized_horz
  xdotool windowsize "$id" 500 400
  keeps_size "$id" "$want" "a resize to 500x400"
  xdotool windowsize "$id" 1200 1000
  keeps_size "$id" "$want" "a resize to 1200x1000"
done
wmctrl -a "Quillfen Catch"
expect_active "Quillfen Catch"
[ -z "$pictures" ] || picture_display "$pictures/window-size.png"

# The game still plays in its window, drawn as the phone.
phone=$(devtools eval 127.0.0.1:13579 "[innerWidth, devicePixelRatio].join(' ')")
[ "$phone" = "411 2.625" ] || fail "the game is drawn as: $phone"

quit_host
stop_standins
echo "PASS"
