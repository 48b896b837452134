#!/usr/bin/env bash
# The host's start-to-game time and memory on the silent road, for each host binary given
# (e.g. one built without the JVM beside one with it): each run starts the host on the
# stand-ins with the companion signed in and a data folder without a session, and measures
# from the start to the host's first scene (its backends made: the VM started, the stand-ins
# loaded) and to the game page's first request to the game server ("info ?platform=android",
# after the three-second splash), then the host process's resident memory (VmRSS) and its peak
# (VmHWM) at that moment; the host's Chromium is not counted. Prints the median of RUNS runs
# (default 5) per binary.
# Usage: host_start.sh DEVSERVICES CONFIG_FILE QUILLFEN [QUILLFEN ...]
devservices=$1 config=$2
shift 2
binary=$1
runs=${RUNS:-5}
# shellcheck source=../../tests/e2e/lib.sh
source "$(dirname "$0")/../../tests/e2e/lib.sh"

median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

start_standins
# The time of a log line, in ms since the epoch.
logged_at() { date -d "$(grep -F -m1 -- "$1" "$log" | cut -d' ' -f1)" +%s%3N; }

printf '%-40s %14s %14s %12s %12s\n' host "start-to-scene" "start-to-game" VmRSS VmHWM
for binary in "$@"; do
  scene=() times=() rss=() hwm=()
  for _ in $(seq 1 "$runs"); do
    rm -f "$data"/prefs.sqlite3* "$log"
    start=$(date +%s%N)
    start_host
    wait_for_log "info ?platform=android"
    end=$(date +%s%N)
    times+=("$(((end - start) / 1000000))")
    scene+=("$(($(logged_at " starting in scene ") - start / 1000000))")
    rss+=("$(awk '/^VmRSS/ { print $2 }' "/proc/$host/status")")
    hwm+=("$(awk '/^VmHWM/ { print $2 }' "/proc/$host/status")")
    quit_host
  done
  printf '%-40s %11s ms %11s ms %9s kB %9s kB\n' "$binary" \
    "$(printf '%s\n' "${scene[@]}" | median)" "$(printf '%s\n' "${times[@]}" | median)" "$(printf '%s\n' "${rss[@]}" | median)" \
    "$(printf '%s\n' "${hwm[@]}" | median)"
done
stop_standins
