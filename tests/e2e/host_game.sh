#!/usr/bin/env bash
# End to end: the desktop host in the game scene with a real headless Chromium. The
# web view must load the game from the host's own server, the page's callback must be
# answered, and Ctrl-C must end everything cleanly.
# Usage: host_game.sh QUILLFEN_BINARY CONFIG_FILE
set -euo pipefail
binary=$1
config=$2
data=$(mktemp -d)
log="$data/logs/quillfen.log"
host=""
cleanup() {
  [ -n "$host" ] && kill -9 "$host" 2>/dev/null || true
  rm -rf "$data"
}
trap cleanup EXIT

fail() { echo "FAIL: $*"; [ -f "$log" ] && sed 's/^/  log: /' "$log"; exit 1; }

# Waits up to 60 s for a line in the host's log.
wait_for_log() {
  for _ in $(seq 1 600); do
    grep -q -- "$1" "$log" 2>/dev/null && return 0
    kill -0 "$host" 2>/dev/null || fail "the host exited while waiting for: $1"
    sleep 0.1
  done
  fail "no log line: $1"
}

DISPLAY= WAYLAND_DISPLAY= "$binary" --config "$config" --data-dir "$data" --start-scene Game > "$data/stdout" 2>&1 &
host=$!

# The web view's request for the start page reaches the server with its query.
wait_for_log "info ?platform=android"
wait_for_log "info 5"  # the page was answered from the package

answer=$(curl -s --max-time 10 http://127.0.0.1:13579/gamecompleted)
[ "$answer" = '{"msg":"Success"}' ] || fail "gamecompleted answered: $answer"
wait_for_log "SegmentAPI.Track() with name: GameCompleted"

status=$(curl -s -o /dev/null -w '%{http_code}' --max-time 10 -H 'Host: rebound.example' \
  http://127.0.0.1:13579/gamecompleted)
[ "$status" = 403 ] || fail "a foreign Host header got $status"

kill -INT "$host"
for _ in $(seq 1 300); do kill -0 "$host" 2>/dev/null || break; sleep 0.1; done
kill -0 "$host" 2>/dev/null && fail "the host did not quit within 30 s of Ctrl-C"
wait "$host" && code=0 || code=$?
host=""
[ "$code" -eq 0 ] || fail "the host exited with $code"
grep -q "quillfen quitting" "$log" || fail "no quit line"
if curl -s --max-time 2 -o /dev/null http://127.0.0.1:13579/index.html; then
  fail "the server still answers after the host quit"
fi
echo "PASS"
