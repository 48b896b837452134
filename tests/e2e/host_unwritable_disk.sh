#!/usr/bin/env bash
# End to end: a full or read-only disk costs what the host would keep, not the run. On a data
# folder on a small file system with no room left, or mounted read-only, new or written by an
# earlier run, the host starts, its browser shows the game and it quits cleanly; what cannot be
# kept (the device id, the preferences, the log) is held in memory or shown on the terminal
# for the run, each said in one log line, and what an earlier run stored is not changed.
# Usage: host_unwritable_disk.sh QUILLFEN_BINARY CONFIG_FILE
# The file system is a tmpfs mounted in a mount namespace of the script's own (a user
# namespace too, so that no root is needed); where none can be made, the test is skipped.
# shellcheck source=own_mounts.sh
source "$(dirname "$0")/own_mounts.sh"
binary=$1 config=$2
# shellcheck source=base.sh
source "$(dirname "$0")/base.sh"

small_disk 256k
data_folder "$disk/data"
# The log file cannot grow on the full disk: what the host said is read from its output.
said() { grep -q -- "$1" "$work/host.out"; }
fill_disk() { head -c 1M /dev/zero > "$disk/filler" 2>/dev/null || true; }

run_on_full_disk() {
  : > "$work/host.out"
  start_host --data-dir "$data" --start-scene Game
  for _ in $(seq 1 300); do
    said "info 5" && break
    kill -0 "$host" 2>/dev/null || fail "$1: the host ended"
    sleep 0.1
  done
  [ "$(game_callback gamecompleted)" = '{"msg":"Success"}' ] || fail "$1: the game is not served"
  quit_host
}

# A new data folder on a disk that is already full.
mkdir -p "$data"
fill_disk
run_on_full_disk "a new folder"
said "The device id file $data/device-id cannot be written (No space left on device); the device id holds for this run only" ||
  fail "a new folder: no line for the device id"
said "Preferences store '$data/prefs.sqlite3': .*; the preferences are kept in memory for this run, and the file as it is" ||
  fail "a new folder: no line for the preferences"

# A folder that an earlier run wrote, then the disk filled up.
rm -rf "${disk:?}"/*
run_on_full_disk "an earlier run"
stored=$(sha256sum "$data/prefs.sqlite3")
fill_disk
run_on_full_disk "a used folder"
said "Preferences store '$data/prefs.sqlite3': .*; the preferences are kept in memory for this run, and the file as it is" ||
  fail "a used folder: no line for the preferences"
[ "$(sha256sum "$data/prefs.sqlite3")" = "$stored" ] || fail "the stored preferences changed"

# The same folders on a disk mounted read-only.
folder_sums() { find "$data" -type f -exec sha256sum {} + | sort; }
for case in "a used folder" "a new folder"; do
  mount -o remount,rw "$disk"
  rm -rf "${disk:?}"/*
  mkdir -p "$data"
  [ "$case" = "a new folder" ] || run_on_full_disk "$case, before"
  before=$(folder_sums)
  mount -o remount,ro "$disk"
  run_on_full_disk "$case, read-only"
  said "The log file $data/logs/quillfen.log cannot be written (Read-only file system); the log goes to the terminal only" ||
    fail "$case, read-only: no line for the log"
  said "Preferences store '$data/prefs.sqlite3': .*; the preferences are kept in memory for this run, and the file as it is" ||
    fail "$case, read-only: no line for the preferences"
  [ "$(folder_sums)" = "$before" ] || fail "$case, read-only: what was stored changed"
done
mount -o remount,rw "$disk"
echo "PASS"
