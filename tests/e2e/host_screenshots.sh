#!/usr/bin/env bash
# End to end: the host presents the login scene's screens in its app window, headless, and
# --screenshots writes a PNG of the window, of the screen's size, at every screen change:
# the loading screen, then the login screen once the companion's silent road fails.
# Usage: host_screenshots.sh QUILLFEN_BINARY CONFIG_FILE
binary=$1 config=$2
# shellcheck source=base.sh
source "$(dirname "$0")/base.sh"

shots="$work/shots"

# The width and height a PNG's header gives, as "W H".
png_size() {
  [ "$(head -c 8 "$1" | od -An -tx1 | tr -d ' \n')" = 89504e470d0a1a0a ] || return 1
  od -An -tu1 -j16 -N8 "$1" | awk '{ print $1*16777216+$2*65536+$3*256+$4, $5*16777216+$6*65536+$7*256+$8 }'
}

start_host --data-dir "$data" --companion empty-cursor --screenshots "$shots"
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

quit_host
for file in "$shots"/*; do
  [[ $file == *.png ]] || fail "something other than pictures was left in the folder: $file"
done
echo "PASS"
