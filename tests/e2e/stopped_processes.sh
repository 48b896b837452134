#!/usr/bin/env bash
# End to end on the stand-ins: processes stopped with SIGSTOP. Stopped stand-ins take the silent
# sign-in's connection and never answer it: the grant times out, the login screen shows the
# connection error line and stays usable, Ctrl-C quits at once, and once the stand-ins go on, the
# run's events reach the collector and the next start signs in. A stopped host goes on where it
# was: its server answers the game and its browser's pages are still driven. A stopped browser
# does not hold the host's quit: Ctrl-C and SIGTERM end it within their bound, with nothing left.
# Usage: stopped_processes.sh QUILLFEN DEVSERVICES CONFIG_FILE
binary=$1 devservices=$2 config=$3
# shellcheck source=lib.sh
source "$(dirname "$0")/lib.sh"

start_standins
kill -STOP "$standins"
start_host
wait_for_log "[SilentLogin] refresh token received; exchanging it at the token endpoint"
wait_for_log " error 0: "
line=$(sed -n 's/.* error \(0: .*\)$/\1/p' "$log" | head -n 1)
[[ $line == *"timed out"* ]] || fail "not a timeout's error line: $line"
screen_shows "$line"
login_screen_usable
quit_host
kill -CONT "$standins"

# The stopped run's events waited in the queue; this run sends them.
start_host
wait_for_log "[SilentLogin] Silent Login received. Account Id = '"
wait_for_log "info ?platform=android"
expect_events "track Application Opened" "screen Login Selected" "screen Error" \
  "track Application Errored{errorId=0,userName=\"NA\"}" "track Application Closed" \
  "track Application Opened" "track Game Started"
kill -STOP "$host"
sleep 12 # past the server's read deadlines and the requests' timeouts, on the steady clock
kill -CONT "$host"
[ "$(game_callback gamecompleted)" = '{"msg":"Success"}' ] || fail "gamecompleted not answered"
expect_events "track Game Completed"
# Back to the login scene and on to the game again: the host still drives its browser.
[ "$(game_callback logout)" = '{"msg":"Success"}' ] || fail "logout not answered"
wait_for_log "info ?platform=android" 2

for signal in INT TERM; do
  browser=$(pgrep -P "$host" -x chromium) || fail "no browser under the host"
  kill -STOP "$browser"
  quit_host "$signal"
  [ "$signal" = TERM ] || { start_host; wait_for_log "info ?platform=android" 3; }
done
stop_standins
echo "PASS"
