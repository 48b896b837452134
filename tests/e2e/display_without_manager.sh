#!/usr/bin/env bash
# End to end with a display but no window manager (Xvfb alone): the silent road still opens
# only the app window and the game's, the game holds the input focus once it loads, and the
# focus is reported from the X server's input focus: lost when another window takes it,
# regained when the game's window has it again, nothing at the start.
# Usage: display_without_manager.sh QUILLFEN DEVSERVICES CONFIG_FILE
binary=$1 devservices=$2 config=$3
# shellcheck source=display.sh
source "$(dirname "$0")/display.sh"

# The top-level windows of the display with a title, one a line: "ID TITLE".
titled_windows() {
  xwininfo -root -children | sed -n 's/^ *\(0x[0-9a-f]*\) "\([^"]*\)".*/\1 \2/p' |
    grep -v " chromium$\| Chromium clipboard$" || true
}
focused_title() { xdotool getwindowfocus getwindowname 2> /dev/null || true; }

start_display 1280x1024
start_standins
start_host
wait_for_log "info ?platform=android"
for _ in $(seq 1 300); do [ "$(focused_title)" = "Quillfen Catch" ] && break; sleep 0.1; done
[ "$(focused_title)" = "Quillfen Catch" ] || fail "the focus is on \"$(focused_title)\", not the game"
titles=$(titled_windows | cut -d' ' -f2- | sort | paste -sd'|')
[ "$titles" = "Quillfen|Quillfen Catch" ] || fail "the windows are [$titles]"
grep -qF "focus" "$log" && fail "focus was reported at the start"

focus_away_and_back

quit_host
stop_standins
echo "PASS"
