#!/usr/bin/env bash
# End to end on the stand-ins: the services down. The companion holds a refresh token from
# an earlier start of the stand-ins, but nothing listens now: the silent sign-in's grant
# fails to connect, and the login screen shows the connection error line (code 0, no
# answer). The events of the run wait in the app's queue and reach the collector once the
# stand-ins are back.
# Usage: account_down.sh QUILLFEN DEVSERVICES CONFIG_FILE
binary=$1 devservices=$2 config=$3
# shellcheck source=lib.sh
source "$(dirname "$0")/lib.sh"

start_standins
stop_standins
refresh_token=$(cat "$data/companion/refresh-token")
[ -n "$refresh_token" ] || fail "the account stand-in handed the companion nothing"
start_host
wait_for_log "[SilentLogin] refresh token received; exchanging it at the token endpoint"
wait_for_log " error 0: "
grep -q "Silent Login received" "$log" && fail "signed in without a service"
line=$(sed -n 's/.* error \(0: .*\)$/\1/p' "$log" | head -n 1)
[ -n "$line" ] || fail "no connection error line"
screen_shows "$line"
login_screen_usable

start_standins
expect_events "track Application Opened" "screen Login Selected" "screen Error" \
  "track Application Errored{errorId=0,userName=\"NA\"}"
quit_host
[ "$(account_requests "POST /auth/v1/token")" = 0 ] || fail "the host retried the grant"
stop_standins
check_no_secret_logged "$refresh_token"
echo "PASS"
