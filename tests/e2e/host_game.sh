#!/usr/bin/env bash
# End to end: the desktop host in the game scene with a real headless Chromium. The
# web view must load the game from the host's own server, the page's callback must be
# answered, each of the host's threads must carry its job's name, and Ctrl-C must end
# everything cleanly.
# Usage: host_game.sh QUILLFEN_BINARY CONFIG_FILE
binary=$1 config=$2
# shellcheck source=base.sh
source "$(dirname "$0")/base.sh"

start_host --data-dir "$data" --start-scene Game

# The web view's request for the start page reaches the server with its query.
wait_for_log "info ?platform=android"
wait_for_log "info 5"  # the page was answered from the package

# Each thread carries the name of its job (docs/threads.md); only the main one keeps the
# program's name. The URL opener's reaper runs only while a page is being opened.
threads=$(cat /proc/"$host"/task/*/comm 2>/dev/null || true)
for name in quillfen game-server log-relay http-requests analytics-send devtools-pipe \
  focus-grace devtools-relay; do
  grep -qx -- "$name" <<< "$threads" || fail "no thread named $name among: $threads"
done
[ "$(grep -cx quillfen <<< "$threads")" = 1 ] || fail "unnamed threads among: $threads"

answer=$(game_callback gamecompleted)
[ "$answer" = '{"msg":"Success"}' ] || fail "gamecompleted answered: $answer"
wait_for_log "SegmentAPI.Track() with name: GameCompleted"

status=$(curl -s -o /dev/null -w '%{http_code}' --max-time 10 -H 'Host: rebound.example' \
  http://127.0.0.1:13579/gamecompleted)
[ "$status" = 403 ] || fail "a foreign Host header got $status"

quit_host
grep -q "quillfen quitting" "$log" || fail "no quit line"
if curl -s --max-time 2 -o /dev/null http://127.0.0.1:13579/index.html; then
  fail "the server still answers after the host quit"
fi
echo "PASS"
