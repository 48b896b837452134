#!/usr/bin/env bash
# End to end with a display that goes away, as when the X server ends or crashes. Gone before
# the start, the host ends at once with status 1 and names it. Gone while the app runs, the app
# quits as on Ctrl-C, within seconds, and says why: first on the login screen with openbox,
# the X server ended with SIGTERM, and "Application Closed" reaches the collector; then in the
# game without a window manager, the X server killed outright. Each time the host exits with 0.
# No Chromium process or profile folder is ever left.
# Usage: display_lost.sh QUILLFEN DEVSERVICES CONFIG_FILE
binary=$1 devservices=$2 config=$3
# shellcheck source=display.sh
source "$(dirname "$0")/display.sh"


# Ends the X server with `signal`; the host must then end by itself.
display_goes_away() {
  local signal=$1
  kill "-$signal" "$xvfb"
  wait "$xvfb" 2> /dev/null || true
  xvfb=""
  host_ends 30 "the host still runs 30 s after its display went away (SIG$signal)"
  [ "$code" = 0 ] || fail "the host exited with $code after its display went away"
  grep -qF "The display went away: quitting" "$log" || fail "the host did not say why it quit"
  grep -qF "quillfen quitting" "$log" || fail "the host did not run its quit sequence"
  nothing_left
}

write_config false
start_display 1280x1024
kill "$xvfb"
wait "$xvfb" 2> /dev/null || true
xvfb=""
start_host
host_ends 30 "the host still runs 30 s after it started on a display that is gone"
[ "$code" = 1 ] || fail "the host exited with $code on a display that is gone"
grep -qF "quillfen: the display $host_display cannot be opened" "$work/host.out" ||
  fail "the host did not name the display it could not open"
nothing_left

start_display 1280x1024
start_window_manager
start_standins
start_host
expect_events "track Application Opened" "screen Login Selected"
login_screen_usable
expect_active "Quillfen"
display_goes_away TERM
expect_events "track Application Closed"
mv "$log" "$work/login.log"
# The window manager went with its display.
wait "$openbox_pid" 2> /dev/null || true
openbox_pid=""

stop_standins
write_config true
start_standins
start_display 1280x1024
start_host
wait_for_log "info ?platform=android"
for _ in $(seq 1 300); do
  [ "$(xdotool getwindowfocus getwindowname 2> /dev/null)" = "Quillfen Catch" ] && break
  sleep 0.1
done
display_goes_away KILL

stop_standins
echo "PASS"
