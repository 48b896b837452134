#!/usr/bin/env bash
# End to end with a window manager that ends while the app runs (openbox killed, as when it
# crashes): the app goes on, and its focus comes from the X server's input focus from then on,
# though the root window still names the manager and its last active window. Another window
# taking the input focus sends the app to the background once, the game's window taking it
# back brings it back once, and after the manager's end the app is active while the keyboard is
# on its window.
# Usage: display_manager_ends.sh QUILLFEN DEVSERVICES CONFIG_FILE
binary=$1 devservices=$2 config=$3
# shellcheck source=display.sh
source "$(dirname "$0")/display.sh"

start_display 1280x1024
start_window_manager
start_standins
start_host
wait_for_log "info ?platform=android"
expect_active "Quillfen Catch"
kill "$openbox_pid"
wait "$openbox_pid" 2> /dev/null || true
openbox_pid=""
# The manager's windows go with it; the root's properties stay.
xprop -root _NET_SUPPORTING_WM_CHECK | grep -q "window id" ||
  fail "the root no longer names the manager (the test sees nothing)"
# Going, the manager hands the game's window back to the root, which can take the keyboard from
# it for a moment; the app may say so, but with the keyboard on its window it must be active.
focus_on "Quillfen Catch"
active() { case $(grep -F "focus" "$log" | tail -1) in "" | *"regained focus") ;; *) return 1 ;; esac; }
for _ in $(seq 1 30); do active && break; sleep 0.1; done
sleep 1 # a report would come within the grace
active || fail "the app is not active with the keyboard on its window ($(xdotool getwindowfocus),
  pointer $(xdotool getmouselocation)): $(grep -F focus "$log")"

focus_away_and_back

quit_host
stop_standins
echo "PASS"
