#!/usr/bin/env bash
# End to end: the host presents the login scene's screens in its app window, headless, and
# --screenshots writes a PNG of the window, of the screen's size, at every screen change:
# the loading screen, then the login screen once the companion's silent road fails.
# Usage: host_screenshots.sh QUILLFEN_BINARY CONFIG_FILE
set -euo pipefail
binary=$1
config=$2
work=$(mktemp -d)
shots="$work/shots"
log="$work/data/logs/quillfen.log"
host=""
cleanup() {
  [ -n "$host" ] && kill -9 "$host" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

fail() { echo "FAIL: $*"; [ -f "$log" ] && sed 's/^/  log: /' "$log"; exit 1; }

# The width and height a PNG's header gives, as "W H".
png_size() {
  [ "$(head -c 8 "$1" | od -An -tx1 | tr -d ' \n')" = 89504e470d0a1a0a ] || return 1
  od -An -tu1 -j16 -N8 "$1" | awk '{ print $1*16777216+$2*65536+$3*256+$4, $5*16777216+$6*65536+$7*256+$8 }'
}

DISPLAY= WAYLAND_DISPLAY= "$binary" --config "$config" --data-dir "$work/data" \
  --companion empty-cursor --screenshots "$shots" > "$work/stdout" 2>&1 &
host=$!
for _ in $(seq 1 600); do
  [ -f "$shots/0002-Login.png" ] && break
  kill -0 "$host" 2>/dev/null || fail "the host exited before the second screenshot"
  sleep 0.1
done
[ -f "$shots/0002-Login.png" ] || fail "no screenshot of the login screen: $(ls "$shots" 2>/dev/null)"
for shot in 0001-Login.png 0002-Login.png; do
  size=$(png_size "$shots/$shot") || fail "$shot is not a PNG"
  [ "$size" = "1080 1920" ] || fail "$shot is $size, not the screen's 1080 x 1920"
done
cmp -s "$shots/0001-Login.png" "$shots/0002-Login.png" && fail "the two screens look the same"

kill -INT "$host"
for _ in $(seq 1 300); do kill -0 "$host" 2>/dev/null || break; sleep 0.1; done
kill -0 "$host" 2>/dev/null && fail "the host did not quit within 30 s of Ctrl-C"
wait "$host" || fail "the host exited with $?"
host=""
ls "$shots" | grep -v '\.png$' && fail "something other than pictures was left in the folder"
echo "PASS"
