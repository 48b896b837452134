#!/usr/bin/env bash
# End to end on the stand-ins: a disk that fills up while the app runs costs the preferences
# their file for the rest of the run, not the sign-in. The data folder is on a small file
# system, filled up while the host shows its splash; the silent sign-in's session is then kept
# in memory, said in one log line, and the host goes to the game and quits cleanly.
# Usage: disk_fills.sh QUILLFEN DEVSERVICES CONFIG_FILE
# The file system is a tmpfs in a mount namespace of the script's own (a user namespace too,
# so that no root is needed); where none can be made, the test is skipped.
# shellcheck source=own_mounts.sh
source "$(dirname "$0")/own_mounts.sh"
binary=$1 devservices=$2 config=$3
# shellcheck source=lib.sh
source "$(dirname "$0")/lib.sh"

small_disk 1m
data_folder "$disk/data"
write_config
# The log file cannot grow on the full disk: what the host said is read from its output.
said() { grep -qF -- "$1" "$work/host.out"; }
wait_said() {
  for _ in $(seq 1 300); do
    said "$1" && return 0
    kill -0 "$host" 2>/dev/null || fail "the host ended while waiting for: $1"
    sleep 0.1
  done
  fail "not said: $1"
}

start_standins
[ -s "$data/companion/refresh-token" ] || fail "the stand-ins handed over no refresh token"
start_host
wait_said "with name: ApplicationOpened"
head -c 2M /dev/zero > "$disk/filler" 2>/dev/null || true
wait_said "info ?platform=android"
said "Preferences store '$data/prefs.sqlite3': " &&
  said "; the preferences are kept in memory for the rest of this run, and the file as the last write that reached it left it" ||
  fail "no line for the preferences kept in memory"
[ "$(grep -cF "the preferences are kept in memory" "$work/host.out")" = 1 ] ||
  fail "the preferences' move into memory was said more than once"
expect_events "track Game Started"
quit_host
echo "PASS"
