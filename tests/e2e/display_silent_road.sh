#!/usr/bin/env bash
# End to end with a display (Xvfb and openbox): the silent road as a person sees it. Only app
# windows open, titled after the app and the game, the game's in front of the app window at
# the same place and active once it loads; the game is drawn as the configured phone. Focus
# is reported only when the app's windows really go behind another window and come back, and
# closing the game's window with the window manager quits the app as Ctrl-C does.
# Usage: display_silent_road.sh QUILLFEN DEVSERVICES CONFIG_FILE [PICTURES_FOLDER]
binary=$1 devservices=$2 config=$3 pictures=${4:-}
# shellcheck source=display.sh
source "$(dirname "$0")/display.sh"

picture() { [ -z "$pictures" ] || picture_display "$pictures/$1"; }

start_to_game
picture silent-game.png

# Both windows at the same place: the configured screen's shape, as large as the display holds.
geometry() { xwininfo -id "$(window_id "$1")" | awk '/Absolute upper-left X/ { x = $4 }
  /Absolute upper-left Y/ { y = $4 } /Width:/ { w = $2 } /Height:/ { h = $2 }
  END { print x, y, w, h }'; }
# (A window being placed is a pixel wider for a moment.)
for _ in $(seq 1 100); do
  app_at=$(geometry "Quillfen")
  game_at=$(geometry "Quillfen Catch")
  [ "$app_at" = "$game_at" ] && break
  sleep 0.1
done
[ "$app_at" = "$game_at" ] || fail "the game's window is at $game_at, the app window at $app_at"
read -r _ _ width height <<< "$app_at"
[ "$height" -ge 900 ] && [ "$((width * 1920))" -le "$((height * 1080 + 1920))" ] &&
  [ "$((width * 1920))" -ge "$((height * 1080 - 1920))" ] ||
  fail "the app window is ${width}x$height, not the phone's shape as large as the display holds"

# The page as the phone: 1080 pixels at 420 dpi are 411 CSS pixels at a scale of 2.625.
phone=$(devtools eval 127.0.0.1:13579 "[innerWidth, devicePixelRatio, navigator.maxTouchPoints > 0].join(' ')")
[ "$phone" = "411 2.625 true" ] || fail "the game is drawn as: $phone"

# Nothing was reported about focus at the start.
expect_events "track Application Opened" "track Game Started" "screen Game Onboarding"
grep -qF "focus" "$log" && fail "focus was reported at the start"

# Another window comes to the front: the app goes behind, once; the game's window activated
# again brings it back. (The game scene reports no analytics for focus; the log tells.)
open_another_window 200x80+20+20
expect_active "xmessage"
wait_for_log "The app's window lost focus"
wmctrl -a "Quillfen Catch"
expect_active "Quillfen Catch"
wait_for_log "The app's window regained focus"

# Minimised and restored, the same.
xdotool windowminimize --sync "$(window_id "Quillfen Catch")"
wait_for_log "The app's window lost focus" 2
wmctrl -a "Quillfen Catch"
wait_for_log "The app's window regained focus" 2
sleep 1 # a second report of either would come within the grace
[ "$(count_log "The app's window lost focus")" = 2 ] || fail "a loss was reported more than once"
[ "$(count_log "The app's window regained focus")" = 2 ] || fail "a regain was reported more than once"

# After /deleteaccount the deletion page opens in the desktop's browser, another window: the
# game reloads at the next focus change, behind it, and leaves it in front.
[ "$(game_callback deleteaccount)" = '{"msg":"Success"}' ] || fail "deleteaccount not answered"
wmctrl -a "another window" 2> /dev/null || xdotool windowactivate --sync "$(xdotool search --name '^xmessage$' | head -1)"
expect_active "xmessage"
wait_for_log "info ?platform=android" 2
sleep 1
expect_active "xmessage"
wmctrl -a "Quillfen Catch"
wait_for_log "The app's window regained focus" 3

kill "$other"
wait "$other" 2> /dev/null || true
other=""

# The game page's own close request is the web view's, which the game declines: it stays.
devtools eval 127.0.0.1:13579 "window.close()" > /dev/null
sleep 1
expect_windows "Quillfen" "Quillfen Catch"
kill -0 "$host" || fail "the game page's window.close() quit the app"

# The person closes the game's window: the app quits as on Ctrl-C (the game scene reports no
# analytics for it; the login scene's does, see display_oauth_road.sh).
wmctrl -c "Quillfen Catch"
host_ends 30 "the host did not quit when its window was closed"
[ "$code" = 0 ] || fail "the host exited with $code"
grep -qF "quillfen quitting" "$log" || fail "the host did not run its quit sequence"
grep -qF "A window of the app was closed: quitting" "$log" || fail "the host did not say why it quit"

stop_standins
echo "PASS"
