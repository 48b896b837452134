#!/usr/bin/env bash
# End to end on the stand-ins: quitting leaves nothing behind. SIGHUP (a closed terminal) and
# SIGTERM quit as Ctrl-C does: "Application Closed" reaches the collector, the exit status is
# 0, and no Chromium process or profile folder of the host is left. A host killed outright
# takes its Chromium with it within seconds; the profile folder it could not remove goes at
# the next start, and a profile folder of another live host stays.
# Usage: host_quit.sh QUILLFEN DEVSERVICES CONFIG_FILE
binary=$1 devservices=$2 config=$3
# shellcheck source=lib.sh
source "$(dirname "$0")/lib.sh"

write_config false
start_standins

# The login screen, with its browser and profile folder up.
start_at_login() {
  start_host
  expect_events "track Application Opened" "screen Login Selected"
  login_screen_usable
  [ -n "$(app_chromium)" ] || fail "no Chromium process of the host is seen"
  [ "$(app_profiles | wc -l)" = 1 ] || fail "expected one profile folder: $(app_profiles)"
}

for signal in HUP TERM; do
  start_at_login
  quit_host "$signal"
  wait_for_log "quillfen quitting" 1
  expect_events "track Application Closed"
  mv "$log" "$work/$signal.log"
done

# Killed outright: nothing runs its quit, yet its Chromium ends with it.
start_at_login
kill -KILL "$host"
wait "$host" 2>/dev/null || true
host=""
for _ in $(seq 1 100); do [ -z "$(app_chromium)" ] && break; sleep 0.1; done
left=$(app_chromium)
[ -z "$left" ] || fail "Chromium processes left 10 s after the host was killed: $left"
stale=$(app_profiles)
[ -n "$stale" ] || fail "the killed host left no profile folder to clean (the test sees nothing)"

# A profile folder that another running host's browser uses: its lock is held.
other="$work/tmp/quillfen-chromium-otherhost"
mkdir -p "$other"
: > "$other/quillfen.lock"
flock "$other/quillfen.lock" sleep 300 &
holder=$!
children+=(holder)

# The next start removes the killed host's folder and keeps the other's.
mv "$log" "$work/killed.log"
start_host
login_screen_usable
[ -d "$stale" ] && fail "the profile folder of the killed host is still there: $stale"
[ -d "$other" ] || fail "the profile folder of a live host was removed"
end_tree "$holder"
holder=""
rm -rf "$other"
quit_host

stop_standins
echo "PASS"
