#!/usr/bin/env bash
# End to end: another program listens on the game's port. The host must not show that
# program's page as the game: its web view never asks it for anything, and the host ends on
# its own with exit status 1 and a message that names the port.
# Usage: host_port_taken.sh QUILLFEN_BINARY CONFIG_FILE
binary=$1 config=$2
# shellcheck source=base.sh
source "$(dirname "$0")/base.sh"

foreign=""
children+=(foreign)
mkdir -p "$work/foreign"
echo "<p>another program's page</p>" > "$work/foreign/index.html"
python3 -m http.server 13579 --bind 127.0.0.1 --directory "$work/foreign" \
  > "$work/foreign.log" 2>&1 &
foreign=$!
fail_shows+=("$work/foreign.log")
for _ in $(seq 1 100); do
  curl -s --max-time 1 -o /dev/null http://127.0.0.1:13579/index.html && break
  sleep 0.1
done
curl -s --max-time 1 -o /dev/null http://127.0.0.1:13579/index.html ||
  fail "the other program does not answer on the port"
asked_before=$(grep -c "GET " "$work/foreign.log" || true)

start_host --data-dir "$data" --start-scene Game
host_ends 60 "the host went on with another program on its port"
[ "$code" -eq 1 ] || fail "the host exited with $code, not 1"
grep -qF "quillfen: The game cannot be shown: its server could not listen on 127.0.0.1:13579" \
  "$work/host.out" || fail "no message naming the port"
[ "$(grep -c "GET " "$work/foreign.log" || true)" -eq "$asked_before" ] ||
  fail "the web view asked the other program for a page: $(grep "GET " "$work/foreign.log")"
grep -q "SegmentAPI.Track() with name: ApplicationErrored" "$log" || fail "the failure was not reported"
grep -q "SegmentAPI.Screen() with title: GameOnboarding" "$log" && fail "the game was started"
echo "PASS"
