#!/usr/bin/env bash
# End to end: the browsers the host starts never keep the game server's port. After
# /deleteaccount has opened a browser that stays open, and the host has quit, a new host
# binds 127.0.0.1:13579 and serves the game again; while it runs, only the host itself
# holds the listening socket (neither its Chromium nor the opened browser).
# Usage: host_port_after_browser.sh QUILLFEN_BINARY CONFIG_FILE
set -euo pipefail
binary=$1
config=$2
work=$(mktemp -d)
host=""
log=""
cleanup() {
  [ -n "$host" ] && kill -9 "$host" 2>/dev/null || true
  [ -f "$work/opener.pid" ] && kill -9 "$(cat "$work/opener.pid")" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

fail() { echo "FAIL: $*"; [ -f "$log" ] && sed 's/^/  log: /' "$log"; exit 1; }

# Waits up to 60 s for a line in the current host's log.
wait_for_log() {
  for _ in $(seq 1 600); do
    grep -q -- "$1" "$log" 2>/dev/null && return 0
    kill -0 "$host" 2>/dev/null || fail "the host exited while waiting for: $1"
    sleep 0.1
  done
  fail "no log line: $1"
}

# The desktop's browser, as the URL opener starts it: it records the address and stays open.
mkdir -p "$work/bin"
cat > "$work/bin/xdg-open" <<SCRIPT
#!/bin/sh
printf '%s\n' "\$1" > '$work/opened'
echo \$\$ > '$work/opener.pid.tmp' && mv '$work/opener.pid.tmp' '$work/opener.pid'
exec sleep 300
SCRIPT
chmod +x "$work/bin/xdg-open"

start_host() {
  local data="$work/data-$1"
  log="$data/logs/quillfen.log"
  PATH="$work/bin:$PATH" DISPLAY= WAYLAND_DISPLAY= "$binary" --config "$config" \
    --data-dir "$data" --start-scene Game > "$work/stdout-$1" 2>&1 &
  host=$!
  wait_for_log "info 5"  # the web view's start page was answered from the package
}

stop_host() {
  kill -INT "$host"
  for _ in $(seq 1 300); do kill -0 "$host" 2>/dev/null || break; sleep 0.1; done
  kill -0 "$host" 2>/dev/null && fail "the host did not quit within 30 s of Ctrl-C"
  wait "$host" || fail "the host exited with $?"
  host=""
}

start_host first
answer=$(curl -s --max-time 10 http://127.0.0.1:13579/deleteaccount)
[ "$answer" = '{"msg":"Success"}' ] || fail "deleteaccount answered: $answer"
for _ in $(seq 1 100); do [ -f "$work/opener.pid" ] && break; sleep 0.1; done
[ -f "$work/opener.pid" ] || fail "the URL opener was not started"

holders=$(ss -H -ltnp 'sport = :13579' | grep -o 'pid=[0-9]*' | sort -u)
[ "$holders" = "pid=$host" ] || fail "the listening socket is held by: $holders (host pid=$host)"

stop_host
kill -0 "$(cat "$work/opener.pid")" 2>/dev/null || fail "the opened browser did not stay open"

start_host second
grep -q "Address already in use" "$log" && fail "the second host could not bind the port"
status=$(curl -s -o /dev/null -w '%{http_code}' --max-time 10 http://127.0.0.1:13579/index.html)
[ "$status" = 200 ] || fail "the second host answered $status"
stop_host
echo "PASS"
