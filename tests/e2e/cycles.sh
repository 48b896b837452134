#!/usr/bin/env bash
# End to end on the stand-ins: signing in and out again and again costs nothing per round. The
# silent road runs to the game and back through the game's /logout a few rounds; after the
# first, the host holds as many descriptors, threads and browser processes as before it, and
# its browser as many pages. A page, a socket or a thread left behind by a scene would add one
# each round. bench/soak/soak.sh runs the same for as many rounds as asked and prints them.
# Usage: cycles.sh QUILLFEN DEVSERVICES CONFIG_FILE
binary=$1 devservices=$2 config=$3
# shellcheck source=lib.sh
source "$(dirname "$0")/lib.sh"

rounds=4
# What the host holds: "descriptors threads browser-processes pages".
holds() {
  echo "$(find "/proc/$host/fd" -mindepth 1 | wc -l) $(awk '/^Threads/ { print $2 }' "/proc/$host/status")" \
    "$(app_chromium | wc -l) $(devtools pages | wc -l)"
}
# One round: the game's log-out, the login scene's silent sign-in, the game again.
round() {
  [ "$(game_callback logout)" = '{"msg":"Success"}' ] || fail "logout not answered"
  wait_for_log "info ?platform=android" "$1"
  expect_events "track Game Started" "screen Game Onboarding"
}

start_standins
start_host
wait_for_log "info ?platform=android"
round 2
read -r fds threads browsers pages <<< "$(holds)"
for n in $(seq 3 $((rounds + 2))); do round "$n"; done
read -r fds_now threads_now browsers_now pages_now <<< "$(holds)"
# A descriptor or a renderer may be on its way out for a moment; one left each round is not.
[ "$fds_now" -le $((fds + 2)) ] || fail "descriptors went from $fds to $fds_now in $rounds rounds"
[ "$threads_now" -le $((threads + 1)) ] || fail "threads went from $threads to $threads_now"
[ "$browsers_now" -le $((browsers + 1)) ] ||
  fail "browser processes went from $browsers to $browsers_now in $rounds rounds"
[ "$pages_now" = "$pages" ] || fail "the browser's pages went from $pages to $pages_now"
quit_host
stop_standins
echo "PASS"
