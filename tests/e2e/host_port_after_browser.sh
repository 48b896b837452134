#!/usr/bin/env bash
# End to end: the browsers the host starts never keep the game server's port. After
# /deleteaccount has opened a browser that stays open, and the host has quit, a new host
# binds 127.0.0.1:13579 and serves the game again; while it runs, only the host itself
# holds the listening socket (neither its Chromium nor the opened browser).
# Usage: host_port_after_browser.sh QUILLFEN_BINARY CONFIG_FILE
binary=$1 config=$2
# shellcheck source=base.sh
source "$(dirname "$0")/base.sh"

# The desktop's browser, as the URL opener starts it: it records the address and stays open.
cat > "$work/bin/xdg-open" <<SCRIPT
#!/bin/sh
printf '%s\n' "\$1" > '$opened'
echo \$\$ > '$work/opener.pid.tmp' && mv '$work/opener.pid.tmp' '$work/opener.pid'
exec sleep 300
SCRIPT
opener=""
children+=(opener)

# A host of its own on a data folder of its own, once the web view's start page was
# answered from the package.
start_game() {
  data_folder "$work/data-$1"
  start_host --data-dir "$data" --start-scene Game
  wait_for_log "info 5"
}

start_game first
answer=$(game_callback deleteaccount)
[ "$answer" = '{"msg":"Success"}' ] || fail "deleteaccount answered: $answer"
for _ in $(seq 1 100); do [ -f "$work/opener.pid" ] && break; sleep 0.1; done
[ -f "$work/opener.pid" ] || fail "the URL opener was not started"
opener=$(cat "$work/opener.pid")

holders=$(ss -H -ltnp 'sport = :13579' | grep -o 'pid=[0-9]*' | sort -u)
[ "$holders" = "pid=$host" ] || fail "the listening socket is held by: $holders (host pid=$host)"

quit_host
kill -0 "$opener" 2>/dev/null || fail "the opened browser did not stay open"

start_game second
grep -q "Address already in use" "$log" && fail "the second host could not bind the port"
status=$(curl -s -o /dev/null -w '%{http_code}' --max-time 10 http://127.0.0.1:13579/index.html)
[ "$status" = 200 ] || fail "the second host answered $status"
quit_host
echo "PASS"
