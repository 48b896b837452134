#!/usr/bin/env bash
# End to end: a click in the host's app window is a press of the button it shows. With the
# companion's silent road failing, the login screen is shown; a click on its sign-in button
# goes back to the main thread as a press: the screen reports "Login Selected" and starts the
# sign-in.
# Usage: host_window_click.sh QUILLFEN_BINARY CONFIG_FILE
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

wait_for_log() {
  for _ in $(seq 1 600); do
    grep -qF -- "$1" "$log" 2>/dev/null && return 0
    kill -0 "$host" 2>/dev/null || fail "the host exited while waiting for: $1"
    sleep 0.1
  done
  fail "no log line: $1"
}

DISPLAY= WAYLAND_DISPLAY= "$binary" --config "$config" --data-dir "$data" \
  --companion empty-cursor --devtools-port 0 > "$work/stdout" 2>&1 &
host=$!
wait_for_log "No refresh token received from ZEZOD"
grep -qF "Track() with name: LoginSelected" "$log" && fail "Login Selected before any click"

"$here/window_click.py" "$data/logs/chromium.log" Canvas/Controller/Login/SignIn ||
  fail "the sign-in button could not be clicked"
wait_for_log "Track() with name: LoginSelected"

kill -INT "$host"
for _ in $(seq 1 300); do kill -0 "$host" 2>/dev/null || break; sleep 0.1; done
kill -0 "$host" 2>/dev/null && fail "the host did not quit within 30 s of Ctrl-C"
wait "$host" || fail "the host exited with $?"
host=""
echo "PASS"
