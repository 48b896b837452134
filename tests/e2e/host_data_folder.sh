#!/usr/bin/env bash
# End to end: the host's data folder is its owner's and one app's alone. Under a usual umask
# everything a run writes there is owner-only, what an older run left readable is narrowed at
# the next start with a log line, and a second host on the same folder is refused with exit
# status 1 while the first goes on.
# Usage: host_data_folder.sh QUILLFEN_BINARY CONFIG_FILE
binary=$1 config=$2
# shellcheck source=base.sh
source "$(dirname "$0")/base.sh"

umask 022

# Prints what in the data folder others could read or enter.
open_to_others() { find "$data" -perm /077 -printf '%m %p\n'; }

start_host --data-dir "$data" --start-scene Game --screenshots "$data/screenshots"
wait_for_log "info 5"  # the game was served: the store, the log and the queue are all written
# The game's page is pictured too, named after its scene.
for _ in $(seq 1 300); do
  [ -f "$data/screenshots/0001-game.png" ] && break
  sleep 0.1
done
[ -f "$data/screenshots/0001-game.png" ] ||
  fail "no picture of the game's page: $(ls "$data/screenshots" 2>&1)"

second=0
output=$(DISPLAY='' WAYLAND_DISPLAY='' timeout 60 "$binary" --config "$host_config" \
  --data-dir "$data" --start-scene Game 2>&1) || second=$?
[ "$second" -eq 1 ] || fail "a second host on the same data folder exited with $second: $output"
[[ $output == *"Another quillfen is running on the data folder $data"* ]] ||
  fail "the second host did not say why: $output"
[[ $output != *"brought to the front"* ]] || fail "without a display, the second host said: $output"
kill -0 "$host" 2>/dev/null || fail "the first host ended"
answer=$(game_callback gamecompleted)
[ "$answer" = '{"msg":"Success"}' ] || fail "the first host no longer serves the game: $answer"

for file in prefs.sqlite3 device-id quillfen.lock logs/quillfen.log logs/chromium.log \
  screenshots/0001-game.png; do
  [ "$(stat -c %a "$data/$file")" = 600 ] || fail "$file is $(stat -c %a "$data/$file")"
done
for folder in . logs screenshots analytics; do
  [ "$(stat -c %a "$data/$folder")" = 700 ] || fail "the folder $folder is $(stat -c %a "$data/$folder")"
done
wide=$(find "$data" -type f -perm /077 -printf '%m %p\n')
[ -z "$wide" ] || fail "files open to others after a run: $wide"
quit_host

# An older run, or another program, left everything open to all.
chmod -R go+rwX "$data"
[ -n "$(open_to_others)" ] || fail "the test could not widen the folder"
start_host --data-dir "$data" --start-scene Game
wait_for_log "Narrowed $data to its owner (it was 0777, now 0700)"
wait_for_log "Narrowed $data/prefs.sqlite3 to its owner (it was 0666, now 0600)"
wait_for_log "info 5"
left=$(open_to_others)
[ -z "$left" ] || fail "still open to others after the start: $left"
quit_host
echo "PASS"
