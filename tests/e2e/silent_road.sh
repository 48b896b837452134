#!/usr/bin/env bash
# End to end on the stand-ins: the silent road and what the game asks of the host. The
# companion stand-in holds the development member's refresh token, which the host reads through
# JNI from the Java stand-in of the companion's provider on its in-process VM; it exchanges it at
# the account stand-in and goes to the game. The game's callbacks: /gamecompleted is
# reported, /deleteaccount opens the deletion page through the URL opener, /logout goes back
# to the login scene, which runs the whole sequence again. A second start on the same data
# folder restores the session and goes to the game without asking the account service.
# Usage: silent_road.sh QUILLFEN DEVSERVICES CONFIG_FILE
binary=$1 devservices=$2 config=$3
# shellcheck source=lib.sh
source "$(dirname "$0")/lib.sh"
# The host's VM checks every JNI call (it reads JAVA_TOOL_OPTIONS at its start).
export JAVA_TOOL_OPTIONS=-Xcheck:jni

start_standins
refresh_token=$(cat "$data/companion/refresh-token")
[ -n "$refresh_token" ] || fail "the account stand-in handed the companion no refresh token"
start_host
wait_for_log "[SilentLogin] Silent Login received. Account Id = '"
account_id=$(sed -n "s/.*Silent Login received. Account Id = '\([^']*\)'.*/\1/p" "$log")
[ -n "$account_id" ] || fail "the silent sign-in named no account"
wait_for_log "Caching account ID:$account_id"
wait_for_log "info ?platform=android"
# The token came through JNI: the host runs the JDK's VM in its own process.
grep -q '/libjvm\.so$' "/proc/$host/maps" || fail "the host has no libjvm mapped"
expect_events "track Application Opened" "track Application Installed" "track Game Started" \
  "screen Game Onboarding"
[ "$(account_requests "POST /auth/v1/token")" = 1 ] || fail "expected one grant"

[ "$(game_callback gamecompleted)" = '{"msg":"Success"}' ] || fail "gamecompleted not answered"
# The global metadata that the login scene set rides along into the game scene.
globals="gameId=\"com.quillfen.app\",gameName=\"Quillfen\""
globals+=",eventSource=\"$(setting analytics.eventSource)\""
expect_events "track Game Completed{$globals}"

[ "$(game_callback deleteaccount)" = '{"msg":"Success"}' ] || fail "deleteaccount not answered"
for _ in $(seq 1 100); do [ -s "$opened" ] && break; sleep 0.1; done
[ "$(cat "$opened" 2>/dev/null)" = "$account/privacy/delete-account" ] ||
  fail "the URL opener was given: $(cat "$opened" 2>/dev/null)"
curl -sf --max-time 10 "$account/privacy/delete-account" | grep -q "Delete your Ostravel account" ||
  fail "the deletion page does not answer"

# Back to the login scene, which signs in silently again.
[ "$(game_callback logout)" = '{"msg":"Success"}' ] || fail "logout not answered"
wait_for_log "[SilentLogin] Silent Login received. Account Id = '$account_id'" 2
wait_for_log "info ?platform=android" 2
expect_events "track Application Opened" "track Game Started" "screen Game Onboarding"
[ "$(account_requests "POST /auth/v1/token")" = 2 ] || fail "expected a second grant"
quit_host

# The restored road: no request to the account service on the second start. The version an
# older build stored is taken for an update, and the store then holds this build's version.
app_version() {
  /usr/bin/python3 - "$data/prefs.sqlite3" "$@" <<'PY'
import sqlite3, sys
db = sqlite3.connect(sys.argv[1])
if len(sys.argv) > 2:
    db.execute("UPDATE preferences SET value = ? WHERE key = 'AppVersion'", (sys.argv[2],))
    db.commit()
print(db.execute("SELECT value FROM preferences WHERE key = 'AppVersion'").fetchone()[0])
PY
}
version=$(app_version)
[ "$(app_version 0.0.1-older)" = 0.0.1-older ] || fail "the stored version was not replaced"
mv "$log" "$work/first.log"
requests=$(grep -c "account: " "$services_out")
start_host
wait_for_log "Fetched account ID:$account_id"
wait_for_log "info ?platform=android"
before_start=$after
expect_events "track Game Started" "screen Game Onboarding"
after=$before_start  # the update's report goes out a frame later, beside the game's start
expect_events 'track Application Updated{build="0.00.00.XXXXXXX",userName=""}'
quit_host
[ "$(app_version)" = "$version" ] || fail "the store holds version $(app_version), not $version"
grep -q "quillfen $version starting" "$log" || fail "the stored version is not this build's"
# The first start and the start after the log-out found no version stored; no other did.
installs=$("$e2e_dir/events.py" "$collector" list | grep -cx "track Application Installed")
[ "$installs" = 2 ] || fail "\"Application Installed\" was reported $installs times"
[ "$(grep -c "account: " "$services_out")" = "$requests" ] ||
  fail "the restored start sent a request to the account service"
grep -q "Silent Login received" "$log" && fail "the restored start signed in again"

# A start straight in the game, with no login scene before it: its events carry the same
# global metadata.
start_host --start-scene Game
wait_for_log "info ?platform=android" 2
expect_events "screen Game Onboarding{$globals}"
[ "$(game_callback gamecompleted)" = '{"msg":"Success"}' ] || fail "gamecompleted not answered"
expect_events "track Game Completed{$globals}"
quit_host

grep -q "Picked up JAVA_TOOL_OPTIONS: -Xcheck:jni" "$work/host.out" || fail "CheckJNI was off"
grep -E 'in native method|JNI local refs' "$work/host.out" && fail "the VM reported a JNI fault"

stop_standins
check_no_secret_logged "$refresh_token" "$member_password"
echo "PASS"
