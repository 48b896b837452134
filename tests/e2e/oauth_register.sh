#!/usr/bin/env bash
# End to end on the stand-ins: account creation. The login screen's create-account button
# opens the account stand-in's page with the "register" prompt; a new member lands in the
# game under the new account. The game's /logout goes back to the login scene, where the
# sequence runs again and the login screen is usable.
# Usage: oauth_register.sh QUILLFEN DEVSERVICES CONFIG_FILE
binary=$1 devservices=$2 config=$3
# shellcheck source=lib.sh
source "$(dirname "$0")/lib.sh"

email="new-member@quillfen.test"
password="e2e-fresh-member-1618"
write_config false
start_standins
start_host
expect_events "track Application Opened" "screen Login Selected"
press Login/CreateAccount
expect_events "track Registration Selected{pageOrScreenName=\"login\",textOfButtonOrLink=\"Create account\"}"
title=$(devtools wait "$account/authorize" "document.getElementById('title')?.textContent") ||
  fail "the account-creation page did not open"
[ "$title" = "Create your Ostravel account" ] || fail "the page opened as: $title"
# Read whole: grep -q stops reading at its match, and the lister's broken pipe would fail it.
pages=$(devtools pages) || fail "the pages could not be listed"
grep -q "^$account/authorize?.*prompt=register" <<< "$pages" ||
  fail "the authorization request had no register prompt"
sign_in "$email" "$password"
wait_for_log "Token received"
wait_for_log "info ?platform=android"
grep -q "account: created member" "$services_out" || fail "no member was created"
expect_events "track Login Succeeded" "track Game Started" "screen Game Onboarding"

[ "$(game_callback logout)" = '{"msg":"Success"}' ] || fail "logout not answered"
expect_events "track Application Opened" "screen Login Selected"
login_screen_usable
quit_host

stop_standins
check_no_secret_logged "$password" "$member_password"
echo "PASS"
