#!/usr/bin/env bash
# End to end: the app's focus comes from its window. With the game shown in a real headless
# Chromium, its window is minimised and brought back through the DevTools protocol, as a
# member would switch away and back: the host reports focus lost and regained. A focus change
# reloads the game only after /deleteaccount, and only once.
# Usage: host_focus.sh QUILLFEN_BINARY CONFIG_FILE
set -euo pipefail
binary=$1
config=$2
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
data="$work/data"
log="$data/logs/quillfen.log"
host=""
cleanup() {
  [ -n "$host" ] && kill -9 "$host" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

fail() { echo "FAIL: $*"; [ -f "$log" ] && sed 's/^/  log: /' "$log"; exit 1; }

count() { grep -cF -- "$1" "$log" 2>/dev/null || true; }

# Waits up to 60 s until a log line has appeared `times` times.
wait_for_count() {
  for _ in $(seq 1 600); do
    [ "$(count "$1")" -ge "$2" ] && return 0
    kill -0 "$host" 2>/dev/null || fail "the host exited while waiting for: $1"
    sleep 0.1
  done
  fail "log line not seen $2 times: $1"
}

# A round trip through the game server: what the host did before it is in the log.
settle() {
  local before
  before=$(count "GameCompleted")
  curl -s --max-time 10 -o /dev/null http://127.0.0.1:13579/gamecompleted
  wait_for_count "GameCompleted" $((before + 1))
}

window() { "$here/devtools.py" "$data/logs/chromium.log" window "$1" 127.0.0.1:13579/index.html; }

game_loads() { count "info ?platform=android"; }

# The desktop's browser, as the URL opener starts it: it records the address and ends.
mkdir -p "$work/bin"
printf '#!/bin/sh\nprintf "%%s\\n" "$1" > "%s/opened"\n' "$work" > "$work/bin/xdg-open"
chmod +x "$work/bin/xdg-open"

PATH="$work/bin:$PATH" DISPLAY= WAYLAND_DISPLAY= "$binary" --config "$config" --data-dir "$data" \
  --start-scene Game --devtools-port 0 > "$work/stdout" 2>&1 &
host=$!
wait_for_count "info 5" 1  # the start page was answered from the package
[ "$(game_loads)" = 1 ] || fail "the game was loaded $(game_loads) times at start"

# Switching away and back with nothing pending: focus is reported, the game stays.
window minimized
wait_for_count "The app's window lost focus" 1
window normal
wait_for_count "The app's window regained focus" 1
settle
[ "$(game_loads)" = 1 ] || fail "a focus change without /deleteaccount reloaded the game"

# /deleteaccount opens the deletion form; the next focus change reloads the game, once.
answer=$(curl -s --max-time 10 http://127.0.0.1:13579/deleteaccount)
[ "$answer" = '{"msg":"Success"}' ] || fail "deleteaccount answered: $answer"
window minimized
wait_for_count "The app's window lost focus" 2
wait_for_count "info ?platform=android" 2
window normal
wait_for_count "The app's window regained focus" 2
settle
[ "$(game_loads)" = 2 ] || fail "the game was loaded $(game_loads) times, not twice"
[ -f "$work/opened" ] || fail "the deletion form was not opened"

kill -INT "$host"
for _ in $(seq 1 300); do kill -0 "$host" 2>/dev/null || break; sleep 0.1; done
kill -0 "$host" 2>/dev/null && fail "the host did not quit within 30 s of Ctrl-C"
wait "$host" || fail "the host exited with $?"
host=""
echo "PASS"
