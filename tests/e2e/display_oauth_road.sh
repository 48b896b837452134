#!/usr/bin/env bash
# End to end with a display (Xvfb and openbox): the OAuth road as a person sees it. The login
# screen shows in the app window, drawn as the configured phone; another window in front
# sends the app to the background once, and activating the app brings it back. The sign-in
# page opens in front of the app window as an app window of its own, and neither it nor the
# game after it reports any focus change. The browser is started once: the game opens in the
# same Chromium process, beside the same app window, as the login screen. Logging out from the game shows the app window
# again, and closing it with the window manager quits the app: "Application Closed" reaches
# the collector and the host exits with 0.
# Usage: display_oauth_road.sh QUILLFEN DEVSERVICES CONFIG_FILE [PICTURES_FOLDER]
binary=$1 devservices=$2 config=$3 pictures=${4:-}
# shellcheck source=display.sh
source "$(dirname "$0")/display.sh"

picture() { [ -z "$pictures" ] || picture_display "$pictures/$1"; }

start_display 1280x1024
start_window_manager
write_config false
start_standins
start_host
expect_events "track Application Opened" "screen Login Selected"
login_screen_usable
expect_windows "Quillfen"
expect_active "Quillfen"
picture oauth-login.png
# The host's browser process (the wrapper script execs it) and the login screen's window.
browser_process() { pgrep -P "$host" -x chromium || true; }
browser=$(browser_process)
[ -n "$browser" ] || fail "no Chromium runs under the host"
app_window_id=$(window_id "Quillfen")
phone=$(devtools eval "$app_window" "[innerWidth, devicePixelRatio].join(' ')")
[ "$phone" = "411 2.625" ] || fail "the app window is drawn as: $phone"
grep -qF "focus" "$log" && fail "focus was reported at the start"

# Another window in front, then the app again: one report each way.
open_another_window 200x80+20+20
expect_active "xmessage"
expect_events --nothing-between "track Application Backgrounded"
wmctrl -a "Quillfen"
expect_active "Quillfen"
expect_events --nothing-between "track Application Opened{fromBackground=true}"
kill "$other"
wait "$other" 2> /dev/null || true
other=""

# The person closes the sign-in page's window: a cancellation, the app window shows again.
press Login/SignIn
expect_events --nothing-between "track Login Selected{pageOrScreenName=\"login\"}"
expect_windows "Quillfen" "Ostravel - Sign in"
wmctrl -c "Ostravel - Sign in"
wait_for_log "User cancelled login"
expect_windows "Quillfen"
expect_active "Quillfen"
login_screen_usable

# The sign-in page in front of the app window, at its place; no focus report across it.
press Login/SignIn
expect_events --nothing-between "track Login Selected{pageOrScreenName=\"login\"}"
expect_windows "Quillfen" "Ostravel - Sign in"
expect_active "Ostravel - Sign in"
picture oauth-signin.png
phone=$(devtools eval "$account/authorize" "[innerWidth, devicePixelRatio].join(' ')")
[ "$phone" = "411 2.625" ] || fail "the sign-in page is drawn as: $phone"
sign_in "$member_email" "$member_password"
wait_for_log "info ?platform=android"
expect_events "track Login Succeeded" "track Game Started" "screen Game Onboarding"
expect_windows "Quillfen" "Quillfen Catch"
expect_active "Quillfen Catch"
picture oauth-game.png
[ "$(browser_process)" = "$browser" ] ||
  fail "Chromium was started again for the game: $browser, now $(browser_process | paste -sd,)"
[ "$(window_id "Quillfen")" = "$app_window_id" ] ||
  fail "the app window was opened again for the game: $app_window_id, now $(window_id "Quillfen")"

# Logged out from the game: the login screen in the app window, nothing else.
[ "$(game_callback logout)" = '{"msg":"Success"}' ] || fail "logout not answered"
expect_events "screen Login Selected"
login_screen_usable
expect_windows "Quillfen"
expect_active "Quillfen"
[ "$(count_log "focus")" = 2 ] || fail "focus changes were reported on the way: $(grep -F focus "$log")"
backgrounded=$("$e2e_dir/events.py" "$collector" list | grep -cx "track Application Backgrounded")
[ "$backgrounded" = 1 ] || fail "\"Application Backgrounded\" was reported $backgrounded times"

# The person closes the app window: the app quits as on Ctrl-C.
wmctrl -c "Quillfen"
host_ends 30 "the host did not quit when its window was closed"
[ "$code" = 0 ] || fail "the host exited with $code"
grep -qF "A window of the app was closed: quitting" "$log" || fail "the host did not say why it quit"
expect_events "track Application Closed"

stop_standins
check_no_secret_logged "$member_password"
echo "PASS"
