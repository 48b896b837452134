#!/usr/bin/env bash
# End to end on the stand-ins: the silent road refused. The account stand-in revokes the
# companion's refresh token before the host starts; the grant is refused with the service's
# error document, which the app reports ("Error" screen, "Application Errored" with the
# status as a number) without showing anything, and the login screen stays usable: its
# sign-in button opens the sign-in page.
# Usage: silent_refused.sh QUILLFEN DEVSERVICES CONFIG_FILE
binary=$1 devservices=$2 config=$3
# shellcheck source=lib.sh
source "$(dirname "$0")/lib.sh"

start_standins
refresh_token=$(cat "$data/companion/refresh-token")
curl -sf --max-time 10 -X POST "$account/dev/revoke" | grep -q '"revoked":[1-9]' ||
  fail "the account stand-in revoked no refresh token"
start_host
expect_events "track Application Opened" "screen Login Selected" "screen Error" \
  "track Application Errored{errorId=400|401,userName=\"NA\"}"
grep -q "refresh_token grant refused (40[01])" "$services_out" || fail "the grant was not refused"
grep -q "Silent Login received" "$log" && fail "a refused grant signed in"
grep -q " error " "$log" && fail "a refused silent sign-in logged an error line"
login_screen_usable
screen_text | grep -q "40[01]" && fail "a refused silent sign-in shows: $(screen_text)"
press Login/SignIn
devtools wait "$account/authorize" "document.getElementById('account-form') !== null" \
  > /dev/null || fail "the sign-in button opened no sign-in page"
quit_host

stop_standins
check_no_secret_logged "$refresh_token"
echo "PASS"
