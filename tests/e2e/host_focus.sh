#!/usr/bin/env bash
# End to end: the app's focus comes from its window. With the game shown in a real headless
# Chromium, its window is minimised and brought back through the DevTools protocol, as a
# member would switch away and back: the host reports focus lost and regained. A focus change
# reloads the game only after /deleteaccount, and only once.
# Usage: host_focus.sh QUILLFEN_BINARY CONFIG_FILE
binary=$1 config=$2
# shellcheck source=base.sh
source "$(dirname "$0")/base.sh"

# A round trip through the game server: what the host did before it is in the log.
settle() {
  local before
  before=$(count_log "GameCompleted")
  game_callback gamecompleted > /dev/null
  wait_for_log "GameCompleted" $((before + 1))
}

window() { devtools window "$1" 127.0.0.1:13579/index.html; }

game_loads() { count_log "info ?platform=android"; }

start_host --data-dir "$data" --start-scene Game --devtools-port 0
wait_for_log "info 5"  # the start page was answered from the package
[ "$(game_loads)" = 1 ] || fail "the game was loaded $(game_loads) times at start"

# Switching away and back with nothing pending: focus is reported, the game stays.
window minimized
wait_for_log "The app's window lost focus" 1
window normal
wait_for_log "The app's window regained focus" 1
settle
[ "$(game_loads)" = 1 ] || fail "a focus change without /deleteaccount reloaded the game"

# /deleteaccount opens the deletion form; the next focus change reloads the game, once.
answer=$(game_callback deleteaccount)
[ "$answer" = '{"msg":"Success"}' ] || fail "deleteaccount answered: $answer"
window minimized
wait_for_log "The app's window lost focus" 2
wait_for_log "info ?platform=android" 2
window normal
wait_for_log "The app's window regained focus" 2
settle
[ "$(game_loads)" = 2 ] || fail "the game was loaded $(game_loads) times, not twice"
[ -f "$opened" ] || fail "the deletion form was not opened"

quit_host
echo "PASS"
