#!/usr/bin/env bash
# End to end on the stand-ins: scripts/drive walks the OAuth road headless, as a person with a
# display would. On the login screen it presses Sign in, fills the sign-in page with the
# development member, and the app reaches the game; it prints the screens and takes a picture
# on the way. The host opens no remote-debugging port for it: drive reaches the app through
# the owner-only socket in the data folder, which another user cannot open and which goes
# with the host.
# Usage: drive.sh QUILLFEN DEVSERVICES CONFIG_FILE
binary=$1 devservices=$2 config=$3
# shellcheck source=lib.sh
source "$(dirname "$0")/lib.sh"

host_options=() # no DevTools port: drive needs none
drive() { "$e2e_dir/../../scripts/drive" --data-dir "$data" "$@"; }
socket="$data/devtools.sock"

drive screen > /dev/null 2>&1 && fail "drive answered with no host running"

write_config false
start_standins
start_host
wait_for_log "scripts/drive drives the app through $socket"
[ -S "$socket" ] || fail "no socket at $socket"
[ "$(stat -c %a "$socket")" = 600 ] || fail "the socket's mode is $(stat -c %a "$socket")"
if command -v setpriv > /dev/null && [ -x /usr/bin/python3 ] && [ "$(id -u)" = 0 ]; then
  setpriv --reuid=nobody --regid=nogroup --clear-groups /usr/bin/python3 -c '
import socket, sys
try:
    socket.socket(socket.AF_UNIX).connect(sys.argv[1])
except OSError:
    sys.exit(0)
sys.exit(1)' "$socket" || fail "another user could open the app's socket"
fi

# The login screen, enabled; looking does not disturb it: the app keeps its one app window
# however often drive looks.
sign_in_control="control Canvas/Controller/Login/SignIn: Sign in"
for _ in $(seq 1 300); do
  grep -qx "$sign_in_control" <<< "$(drive screen 2> /dev/null)" && break
  sleep 0.1
done
for _ in 1 2 3; do
  screen=$(drive screen) || fail "drive could not print the screen"
  grep -q "^control Canvas/Controller/Login/SignIn" <<< "$screen" ||
    fail "the screen does not show the Sign in control: $screen"
done
# The app window is the only page: a headless browser opens no start page of its own beside it.
pages=$(drive pages) || fail "drive could not list the pages"
grep -q '^(the app window): ' <<< "$pages" && [ "$(wc -l <<< "$pages")" = 1 ] ||
  fail "expected the app window and no other page: $pages"

drive press Login/SignIn > /dev/null || fail "drive could not press Login/SignIn"
expect_events "track Login Selected"
screen=$(drive screen) || fail "drive could not print the screen"
grep -q "^page $account/authorize: " <<< "$screen" || fail "the screen does not list the sign-in page: $screen"
drive picture "$work/signin.png" authorize > /dev/null || fail "no picture of the sign-in page"
[ "$(head -c 8 "$work/signin.png" | od -An -tx1 | tr -d ' ')" = 89504e470d0a1a0a ] ||
  fail "the picture is not a PNG"

drive sign-in "$member_email" <<< "$member_password" > /dev/null || fail "drive could not sign in"
wait_for_log "Token received"
wait_for_log "info ?platform=android"
expect_events "track Login Succeeded" "track Game Started" "screen Game Onboarding"
game_title=$(curl -s http://127.0.0.1:13579/index.html | sed -n 's:.*<title>\(.*\)</title>.*:\1:p')
pages=$(drive pages) || fail "drive could not list the pages"
grep -qxF "http://127.0.0.1:13579/index.html: $game_title" <<< "$pages" ||
  fail "drive does not list the game: $pages"
drive picture "$work/app.png" > /dev/null || fail "no picture of the app window"
drive picture "$work/game.png" index.html > /dev/null || fail "no picture of the game"
drive screen > /dev/null || fail "drive could not print the game's screen"

quit_host
[ -e "$socket" ] && fail "the socket outlived the host"
stop_standins
check_no_secret_logged "$member_password"
echo "PASS"
