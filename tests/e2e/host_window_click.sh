#!/usr/bin/env bash
# End to end: a click in the host's app window is a press of the button it shows. With the
# companion's silent road failing, the login screen is shown; a click on its sign-in button
# goes back to the main thread as a press: the screen reports "Login Selected" and starts the
# sign-in.
# Usage: host_window_click.sh QUILLFEN_BINARY CONFIG_FILE
binary=$1 config=$2
# shellcheck source=base.sh
source "$(dirname "$0")/base.sh"

start_host --data-dir "$data" --companion empty-cursor --devtools-port 0
wait_for_log "No refresh token received from ZEZOD"
grep -qF "Track() with name: LoginSelected" "$log" && fail "Login Selected before any click"

"$e2e_dir/window_click.py" "$chromium_log" Canvas/Controller/Login/SignIn ||
  fail "the sign-in button could not be clicked"
wait_for_log "Track() with name: LoginSelected"

quit_host
echo "PASS"
