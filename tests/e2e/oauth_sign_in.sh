#!/usr/bin/env bash
# End to end on the stand-ins: the OAuth road. With the companion signed out the host shows
# the login screen; its sign-in button opens the account stand-in's sign-in page. Closing
# that page is the member's cancellation (nothing reported, the screen as it was); a wrong
# password is refused on the page; the right one lands in the game. The stand-ins' threads
# carry their jobs' names.
# Usage: oauth_sign_in.sh QUILLFEN DEVSERVICES CONFIG_FILE
binary=$1 devservices=$2 config=$3
# shellcheck source=lib.sh
source "$(dirname "$0")/lib.sh"

write_config false
start_standins
# The stand-ins' threads carry their jobs' names too (docs/threads.md).
standin_threads=$(cat /proc/"$standins"/task/*/comm 2>/dev/null || true)
grep -qx standin-accept <<< "$standin_threads" || fail "no standin-accept among: $standin_threads"
[ "$(grep -cx quillfen-devser <<< "$standin_threads")" = 1 ] ||
  fail "unnamed stand-in threads among: $standin_threads"
start_host
expect_events "track Application Opened" "screen Login Selected"
login_screen_usable
screen=$(devtools eval "$app_window" "document.body.innerHTML")

# The member closes the sign-in page: the screen returns to what it was.
press Login/SignIn
expect_events "track Login Selected{pageOrScreenName=\"login\"}"
devtools wait "$account/authorize" "document.getElementById('submit') !== null" > /dev/null ||
  fail "the sign-in page did not open"
devtools wait "$app_window" "document.body.innerHTML !== $(js_string "$screen")" > /dev/null ||
  fail "the login screen is not dimmed while the sign-in page is open"
devtools close "$account/authorize"
wait_for_log "User cancelled login"
devtools wait "$app_window" "document.body.innerHTML === $(js_string "$screen")" > /dev/null ||
  fail "after the cancellation the screen is not as it was"

# A wrong password, then the right one, on the same page. Between the two presses nothing
# is reported: the sign-in page opening and closing inside the app takes no focus from it.
press Login/SignIn
expect_events --nothing-between "track Login Selected"
sign_in "$member_email" "not-the-password"
message=$(devtools wait "$account/authorize" "document.getElementById('error')?.textContent") ||
  fail "the sign-in page showed no error"
[ "$message" = "The e-mail address or the password is not right." ] || fail "the page said: $message"
sign_in "$member_email" "$member_password"
wait_for_log "Token received"
wait_for_log "info ?platform=android"
expect_events "track Login Succeeded" "track Game Started" "screen Game Onboarding"
for event in "track Application Errored" "track Login Failed"; do
  "$e2e_dir/events.py" "$collector" list | grep -qx "$event" && fail "reported: $event"
done
quit_host

stop_standins
check_no_secret_logged "$member_password"
echo "PASS"
