#!/usr/bin/env bash
# End to end: symlinks planted in the data folder (by an older run's folder that others could
# write, say) never take what the host writes elsewhere. Where a link stands in for a file the
# host can do without (the analytics queue's files, the store's write-ahead files, a
# screenshot being written), the host runs on and reaches the game; where it stands in for the
# store or its own log, the host ends with exit status 1 and a message naming the file; in
# place of the browser's log, the browser does not start and the log names the file. Either
# way nothing is written where the links point.
# Usage: host_planted_links.sh QUILLFEN_BINARY CONFIG_FILE
binary=$1 config=$2
# shellcheck source=base.sh
source "$(dirname "$0")/base.sh"

elsewhere="$work/elsewhere"
mkdir -p "$elsewhere"
# Plants a link at each of the data folder's entries given, pointing at a file of its name in
# $elsewhere that does not exist; a kept file of that name there is made first.
plant() {
  local entry
  for entry in "$@"; do
    mkdir -p "$(dirname "$data/$entry")"
    ln -s "$elsewhere/${entry//\//_}" "$data/$entry"
  done
}
nothing_elsewhere() {
  local written
  written=$(ls -A "$elsewhere")
  [ -z "$written" ] || fail "$1: written through the links: $written"
}

plant analytics/head analytics/lock analytics/identity.json.tmp prefs.sqlite3-wal \
  prefs.sqlite3-shm screenshots/0001-game.png.part
start_host --data-dir "$data" --start-scene Game --screenshots "$data/screenshots"
wait_for_log "info 5"
[ "$(game_callback gamecompleted)" = '{"msg":"Success"}' ] || fail "the game is not served"
for _ in $(seq 1 300); do
  [ -f "$data/screenshots/0001-game.png" ] && break
  sleep 0.1
done
quit_host
nothing_elsewhere "a run"

refusals=(
  "prefs.sqlite3|Preferences store '$data/prefs.sqlite3': cannot open: it is a symbolic link"
  "logs/quillfen.log|Cannot open the log file $data/logs/quillfen.log"
)
for refusal in "${refusals[@]}"; do
  entry=${refusal%%|*} message=${refusal#*|}
  rm -rf "$data"
  plant "$entry"
  : > "$work/host.out"
  start_host --data-dir "$data" --start-scene Game
  host_ends 60 "the host went on with a link at $entry"
  [ "$code" -eq 1 ] || fail "$entry: the host exited with $code, not 1"
  grep -qF "quillfen: " "$work/host.out" && grep -F "quillfen: " "$work/host.out" |
    grep -qF "$message" || fail "$entry: no message naming it: $(cat "$work/host.out")"
  nothing_left
  nothing_elsewhere "$entry"
done
rm -rf "$data"
plant logs/chromium.log
start_host --data-dir "$data" --start-scene Game
wait_for_log "Cannot open the browser's log file $data/logs/chromium.log: Too many levels of symbolic links"
quit_host
nothing_elsewhere "logs/chromium.log"
echo "PASS"
