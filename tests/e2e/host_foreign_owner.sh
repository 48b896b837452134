#!/usr/bin/env bash
# End to end: the host keeps nothing where another user could read or replace it. A data folder
# that belongs to another user, or a store in it that does (planted while the folder was open
# to others), makes the host end with exit status 1 and a message saying so, and nothing is
# written there. Needs a second user to own them, so it runs as root; otherwise it is skipped.
# Usage: host_foreign_owner.sh QUILLFEN_BINARY CONFIG_FILE
binary=$1 config=$2
# shellcheck source=base.sh
source "$(dirname "$0")/base.sh"
[ "$(id -u)" -eq 0 ] || { echo "SKIP: only root can give files to another user"; exit 77; }
other=65534

cases=(
  "folder|The data folder $data belongs to another user; the app needs a folder of its own"
  "store|Preferences store '$data/prefs.sqlite3': cannot open: it belongs to another user"
)
for c in "${cases[@]}"; do
  kind=${c%%|*} message=${c#*|}
  rm -rf "$data"
  mkdir -m 700 "$data"
  if [ "$kind" = folder ]; then
    chown "$other" "$data"
  else
    install -m 666 -o "$other" /dev/null "$data/prefs.sqlite3"
  fi
  before=$(ls -lA "$data")
  : > "$work/host.out"
  start_host --data-dir "$data" --start-scene Game
  host_ends 60 "$kind: the host went on"
  [ "$code" -eq 1 ] || fail "$kind: the host exited with $code, not 1"
  grep -qF "quillfen: $message" "$work/host.out" || fail "$kind: not said why"
  nothing_left
  if [ "$kind" = folder ]; then
    [ "$(ls -lA "$data")" = "$before" ] || fail "$kind: written in it: $(ls -lA "$data")"
  else
    [ ! -s "$data/prefs.sqlite3" ] || fail "$kind: the other user's file was written"
  fi
done
echo "PASS"
