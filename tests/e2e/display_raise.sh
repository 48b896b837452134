#!/usr/bin/env bash
# End to end with a display (Xvfb and openbox): a second host started on the same data folder,
# as from a desktop launcher while the app runs, is refused as it is without a display, and
# brings the running app to the front first: its front window, the game's, is the active one
# again, restored when it was minimised, and in front of another window that took its place.
# Usage: display_raise.sh QUILLFEN DEVSERVICES CONFIG_FILE [PICTURES_FOLDER]
binary=$1 devservices=$2 config=$3 pictures=${4:-}
# shellcheck source=display.sh
source "$(dirname "$0")/display.sh"
pictures=${pictures:-$work}

command -v xmessage > /dev/null || { echo "SKIP: xmessage is not installed"; exit 77; }

# Starts the app again, as a launcher does, on the display and the data folder of the first.
start_again() {
  local code=0 output
  output=$(DISPLAY=$host_display WAYLAND_DISPLAY='' TMPDIR="$work/tmp" timeout 60 "$binary" \
    --config "$host_config" "${host_options[@]}" --start-scene Game 2>&1) || code=$?
  [ "$code" -eq 1 ] || fail "a second host on the same data folder exited with $code: $output"
  [[ $output == *"Another quillfen is running on the data folder $data; only one app may use a data folder at a time; the running app was brought to the front"* ]] ||
    fail "the second host said: $output"
  kill -0 "$host" 2> /dev/null || fail "the first host ended"
}

# Whether the window is minimised, as the window manager has it.
minimised() { xprop -id "$1" _NET_WM_STATE | grep -q _NET_WM_STATE_HIDDEN; }

# The active window as the root names it, as a number.
root_active() { printf '%d' "$(xprop -root _NET_ACTIVE_WINDOW | awk '{ print $NF }')"; }

# Waits up to 30 s until the game's window is the active one as the root names it, and shown.
expect_game_in_front() {
  expect_active "Quillfen Catch"
  for _ in $(seq 1 300); do
    [ "$(root_active)" = "$(printf '%d' "$game")" ] && ! minimised "$game" && return 0
    sleep 0.1
  done
  fail "the root names $(xprop -root _NET_ACTIVE_WINDOW), the game's window $game is" \
    "$(xprop -id "$game" _NET_WM_STATE)"
}

start_to_game
game=$(window_id "Quillfen Catch")
app=$(window_id "Quillfen")

# Both of the app's windows minimised: nothing of it shows. The app may still be placing its
# windows, which shows them again, so each is minimised until it stays so.
for _ in $(seq 1 20); do
  minimised "$game" || xdotool windowminimize "$game"
  minimised "$app" || xdotool windowminimize "$app"
  sleep 0.5
  minimised "$game" && minimised "$app" && break
done
minimised "$game" && minimised "$app" || fail "the test could not minimise the app's windows"
[ "$(active_title)" != "Quillfen Catch" ] || fail "the minimised game's window is still active"
sleep 1 # the manager's animation ends before the pictures
picture_display "$pictures/raise-minimised.png"
start_again
expect_game_in_front
sleep 1
picture_display "$pictures/raise-restored.png"

# Another window in front of the app.
open_another_window 600x400+100+100
wmctrl -a xmessage
expect_active xmessage
picture_display "$pictures/raise-behind.png"
start_again
expect_game_in_front
picture_display "$pictures/raise-in-front.png"

quit_host
stop_standins
echo "PASS"
