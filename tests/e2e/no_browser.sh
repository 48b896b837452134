#!/usr/bin/env bash
# End to end on the stand-ins: a machine whose Chromium cannot start. The splash ends in the
# question whether the sign-in page can be shown, which such a machine answers no; the app then
# stays on the loading screen with nothing after it: no session-cache check, no version stored,
# no silent sign-in although the companion holds a refresh token. The app runs on until it is
# told to quit, and reports only its opening and its closing.
# Usage: no_browser.sh QUILLFEN DEVSERVICES CONFIG_FILE
binary=$1 devservices=$2 config=$3
# shellcheck source=lib.sh
source "$(dirname "$0")/lib.sh"

/usr/bin/python3 - "$host_config" <<'PY'
import json, sys
c = json.load(open(sys.argv[1]))
c["desktop"]["chromiumPath"] = "/nonexistent/chromium"
json.dump(c, open(sys.argv[1], "w"), indent=2)
PY

start_standins
refresh_token=$(cat "$data/companion/refresh-token")
[ -n "$refresh_token" ] || fail "the account stand-in handed the companion no refresh token"
start_host
wait_for_log "Chromium is not usable: Chromium was not found at /nonexistent/chromium"
# The cache check would run in the step that got the answer, so it is logged before the quit.
quit_host
for line in "No stored keys found." "Read in keys." "[SilentLogin]" "Login Selected"; do
  grep -qF -- "$line" "$log" && fail "the refusal went on: \"$line\" was logged"
done
stored=$(/usr/bin/python3 - "$data/prefs.sqlite3" <<'PY'
import os, sqlite3, sys
if os.path.exists(sys.argv[1]):
    print(*[k for (k,) in sqlite3.connect(sys.argv[1]).execute("SELECT key FROM preferences")])
PY
)
[ -z "$stored" ] || fail "the refusal stored: $stored"
expect_events --nothing-between "track Application Opened" "track Application Closed"
[ "$(account_requests "POST /auth/v1/token")" = 0 ] || fail "the refusal sent the grant"
stop_standins
check_no_secret_logged "$refresh_token"
echo "PASS"
