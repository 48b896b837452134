# shellcheck shell=bash
# Shared by the end-to-end scripts that run the host with a display, on lib.sh: an X server
# of its own (Xvfb on a display it picks itself), optionally a window manager (openbox), and
# the windows as the X server and the window manager see them. Sourced after the script has
# set `binary`, `devservices` and `config`. Without Xvfb the script is skipped (exit 77).
# shellcheck source=lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

for tool in Xvfb xdotool wmctrl xprop; do
  command -v "$tool" > /dev/null || { echo "SKIP: $tool is not installed (scripts/install-deps)"; exit 77; }
done

xvfb="" openbox_pid=""
children+=(xvfb openbox_pid)
fail_shows+=("$work/x.out")

# Starts an X server of `WIDTHxHEIGHT` (default 1280x1024) on a free display, and the host's
# start on it from then on.
start_display() {
  local geometry=${1:-1280x1024} number=""
  Xvfb -displayfd 3 -screen 0 "${geometry}x24" -nolisten tcp -noreset \
    3> "$work/display" >> "$work/x.out" 2>&1 &
  xvfb=$!
  for _ in $(seq 1 300); do
    number=$(head -n 1 "$work/display" 2>/dev/null)
    [ -n "$number" ] && grep -q $'\n' "$work/display" && break
    kill -0 "$xvfb" 2>/dev/null || fail "Xvfb did not start"
    sleep 0.1
  done
  [ -n "$number" ] || fail "Xvfb named no display"
  export DISPLAY=":$number"
  host_display=$DISPLAY
  for _ in $(seq 1 100); do xprop -root > /dev/null 2>&1 && return 0; sleep 0.1; done
  fail "the X server on $DISPLAY does not answer"
}

# Starts openbox and waits until it manages the display.
start_window_manager() {
  command -v openbox > /dev/null || { echo "SKIP: openbox is not installed"; exit 77; }
  openbox --sm-disable >> "$work/x.out" 2>&1 &
  # shellcheck disable=SC2034 # ended by name at exit
  openbox_pid=$!
  for _ in $(seq 1 100); do
    xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id" && return 0
    sleep 0.1
  done
  fail "openbox did not start"
}

# The windows the window manager lists, one a line: "ID TITLE".
window_list() { wmctrl -l | awk '{ id = $1; $1 = $2 = $3 = ""; sub(/^ +/, ""); print id, $0 }'; }

# The titles of the windows, one a line, in the window manager's order.
window_titles() { window_list | cut -d' ' -f2-; }

# Waits up to 30 s until the windows' titles, sorted, are the given ones.
expect_windows() {
  local want got
  want=$(printf '%s\n' "$@" | sort)
  for _ in $(seq 1 300); do
    got=$(window_titles | sort)
    [ "$got" = "$want" ] && return 0
    sleep 0.1
  done
  fail "the windows are [$(echo "$got" | paste -sd'|')], not [$(echo "$want" | paste -sd'|')]"
}

# The title of the active window, as the window manager has it; empty when there is none.
active_title() { xdotool getactivewindow getwindowname 2> /dev/null || true; }

# Waits up to 30 s until the active window has this title.
expect_active() {
  for _ in $(seq 1 300); do
    [ "$(active_title)" = "$1" ] && return 0
    sleep 0.1
  done
  fail "the active window is \"$(active_title)\", not \"$1\""
}

# The id of the window with this title.
window_id() { window_list | awk -v t="$1" '{ id = $1; $1 = ""; sub(/^ /, ""); if ($0 == t) print id }' | head -1; }

# Opens another program's window (xmessage, titled so) of this geometry, a child of the script
# whose pid is in $other, and waits until the X server has it.
open_another_window() {
  xmessage -geometry "$1" "another window" 2> /dev/null &
  # shellcheck disable=SC2034 # ended by name at exit
  other=$!
  children+=(other)
  for _ in $(seq 1 100); do xdotool search --name '^xmessage$' > /dev/null 2>&1 && break; sleep 0.1; done
}

# Gives the input focus to the first shown window with this title.
focus_on() { xdotool windowfocus --sync "$(xdotool search --onlyvisible --name "^$1\$" | head -1)"; }

# Another window takes the input focus from the game's window and gives it back: the app is
# sent to the background once and brought back once, and nothing else about its focus is told.
focus_away_and_back() {
  local lost regained told
  lost=$(count_log "The app's window lost focus")
  regained=$(count_log "The app's window regained focus")
  told=$(count_log "focus")
  open_another_window 200x80+20+20
  focus_on xmessage
  wait_for_log "The app's window lost focus" $((lost + 1))
  focus_on "Quillfen Catch"
  wait_for_log "The app's window regained focus" $((regained + 1))
  sleep 1 # a second report of either would come within the grace
  [ "$(count_log "focus")" = $((told + 2)) ] || fail "focus was reported otherwise: $(grep -F focus "$log")"
}

# A picture of the whole display, for a person to look at.
picture_display() { import -window root "$1" 2>/dev/null || true; }

# On the display already started: its window manager, the stand-ins and the host on the silent
# road, until the game's window is in front of the app window.
start_game_on_display() {
  start_window_manager
  start_standins
  start_host
  wait_for_log "info ?platform=android"
  expect_windows "Quillfen" "Quillfen Catch"
  expect_active "Quillfen Catch"
}

# The same on a display of its own.
start_to_game() {
  start_display 1280x1024
  start_game_on_display
}
