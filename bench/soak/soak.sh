#!/usr/bin/env bash
# The real host on the stand-ins over many rounds or many minutes, with one line of figures a
# round or a minute, to show what grows: the host's resident memory, its open descriptors and
# threads, its Chromium processes and DevTools targets, its log folder, its data folder and
# the analytics queue's folder. Something that grows by about the same step each round or
# each minute is a leak; look for it in the table.
#   cycles N   the silent road N times: the game, its /logout, the login scene signing in
#              again, the game (one line a round)
#   oauth N    the sign-in page's road N times: the login screen, the sign-in page's window
#              filled and sent, the game, its /logout back to the login screen
#   game MIN   the game for MIN minutes, its page loading its files and calling /gamecompleted
#              over and over (one line a minute)
# WITH_DISPLAY=1 runs the app on an X server of its own (Xvfb, 1280x1024) with a window
# manager; it runs headless otherwise.
# Usage: [WITH_DISPLAY=1] soak.sh QUILLFEN DEVSERVICES CONFIG_FILE cycles|oauth|game COUNT
binary=$1 devservices=$2 config=$3 mode=${4:?cycles, oauth or game} count=${5:?a count}
unset DISPLAY
# shellcheck source=../../tests/e2e/display.sh
source "$(dirname "$0")/../../tests/e2e/display.sh"
if [ -n "${WITH_DISPLAY:-}" ]; then
  start_display 1280x1024
  start_window_manager
fi

# Every DevTools target of the host's browser, by kind: "page=3 iframe=1 ...".
targets() {
  /usr/bin/python3 - "$e2e_dir" "$chromium_log" <<'PY'
import collections, sys
sys.path.insert(0, sys.argv[1])
import devtools
browser = devtools.Browser(devtools.browser_endpoint(sys.argv[2]))
kinds = collections.Counter(t["type"] for t in browser.call("Target.getTargets")["targetInfos"])
print(" ".join(f"{k}={v}" for k, v in sorted(kinds.items())))
PY
}

folder_bytes() { du -sb "$1" 2>/dev/null | cut -f1; }

printf '%-6s %9s %5s %7s %8s %9s %9s %9s  %s\n' round "rss kB" fds threads chromium \
  "log B" "data B" "queue B" targets
sample() {
  local status=/proc/$host/status
  printf '%-6s %9s %5s %7s %8s %9s %9s %9s  %s\n' "$1" \
    "$(awk '/^VmRSS/ { print $2 }' "$status")" "$(find "/proc/$host/fd" -mindepth 1 | wc -l)" \
    "$(awk '/^Threads/ { print $2 }' "$status")" "$(app_chromium | wc -l)" \
    "$(folder_bytes "$data/logs")" "$(folder_bytes "$data")" \
    "$(folder_bytes "$data/analytics")" "$(targets)"
}

# Waits for the game page's request for its start page to have been served `times` times.
in_game() { wait_for_log "info ?platform=android" "$1"; }

case $mode in
  cycles)
    start_standins
    start_host
    in_game 1
    sample 0
    for round in $(seq 1 "$count"); do
      [ "$(game_callback logout)" = '{"msg":"Success"}' ] || fail "logout not answered"
      in_game $((round + 1))
      sample "$round"
    done
    ;;
  oauth)
    write_config false
    start_standins
    start_host
    for round in $(seq 0 "$count"); do
      login_screen_usable
      [ "$round" -gt 0 ] && sample "$round"
      press Login/SignIn
      sign_in "$member_email" "$member_password"
      in_game $((round + 1))
      [ "$round" -eq 0 ] && sample 0
      [ "$(game_callback logout)" = '{"msg":"Success"}' ] || fail "logout not answered"
    done
    ;;
  game)
    start_standins
    start_host
    in_game 1
    sample 0
    # The page loads itself and its files again, and calls the game's callback, every 2 s.
    end=$((SECONDS + count * 60)) next=$((SECONDS + 60)) minute=0
    while [ "$SECONDS" -lt "$end" ]; do
      devtools eval index.html "fetch('/gamecompleted', { cache: 'no-store' })
        .then(r => r.json()).then(() => { location.reload(); return true; })" > /dev/null ||
        fail "the game page did not call back"
      sleep 2
      if [ "$SECONDS" -ge "$next" ]; then
        minute=$((minute + 1)) next=$((next + 60))
        sample "${minute}m"
      fi
    done
    ;;
  *) fail "no mode $mode" ;;
esac
quit_host
stop_standins
