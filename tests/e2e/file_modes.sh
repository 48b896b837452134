#!/usr/bin/env bash
# End to end: whatever the umask, what the stand-ins and the host keep is their owner's alone.
# Under umask 000 and 077 the stand-ins start on a new folder and hand the companion's token
# into a new data folder, the host signs in silently and reaches the game; then no file or
# folder of either is open to the group or to others.
# Usage: file_modes.sh QUILLFEN DEVSERVICES CONFIG_FILE
binary=$1 devservices=$2 config=$3
# shellcheck source=lib.sh
source "$(dirname "$0")/lib.sh"

for mask in 000 077; do
  rm -rf "$data" "$services"
  umask "$mask"
  start_standins
  start_host
  wait_for_log "Caching account ID:"
  wait_for_log "info ?platform=android"
  [ "$(game_callback gamecompleted)" = '{"msg":"Success"}' ] || fail "umask $mask: no game"
  quit_host
  stop_standins
  umask 022
  open=$(find "$data" "$services" -perm /077 -printf '%m %p\n')
  [ -z "$open" ] || fail "umask $mask: open to others: $open"
done
echo "PASS"
