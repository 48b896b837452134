#!/usr/bin/env bash
# End to end with a display (Xvfb and openbox): what a person's keyboard and mouse can do to a
# desktop browser's window, and a phone's web view cannot, leaves the app as it is. At the
# login screen, on the sign-in page and in the game, the browser's own shortcuts open no window
# (no new-tab page, history, downloads, settings, page source, DevTools, print preview or save
# dialog), reload nothing and go back to nothing; a right click shows no menu; a link opened
# with Ctrl or the middle button, or a file or link dropped on the window, leaves no window of
# the browser's own, nor does DevTools opened from a text field's menu; the window manager's fullscreen is taken back. What the app must allow
# stays: typing on the sign-in page, its links, the sign-in itself, windows the game opens by
# script, and a page the app opens in its browser's window for the member to read.
# Usage: display_desktop_keys.sh QUILLFEN DEVSERVICES CONFIG_FILE [PICTURES_FOLDER]
binary=$1 devservices=$2 config=$3 pictures=${4:-}
# shellcheck source=display.sh
source "$(dirname "$0")/display.sh"

picture() { [ -z "$pictures" ] || picture_display "$pictures/$1"; }

# The keys a person may press in any browser window; zoom and find in page are left out, as
# they stay.
keys=(F11 ctrl+n ctrl+shift+n ctrl+t ctrl+l ctrl+o ctrl+p ctrl+s ctrl+h ctrl+j ctrl+shift+b
  ctrl+shift+Delete ctrl+shift+i F12 ctrl+u ctrl+r F5 ctrl+shift+r alt+Left alt+Right BackSpace
  alt+Home shift+Escape ctrl+shift+o Escape)
foreign="A window the app did not open was closed"

# Presses every key on the active window, which must be `title`, each once the last has had
# its effect, if any: none opens a window, not even one that is closed at once.
press_keys() {
  local id closed
  closed=$(count_log "$foreign")
  expect_active "$1"
  id=$(xdotool getactivewindow)
  for key in "${keys[@]}"; do
    xdotool key --window "$id" "$key"
    sleep 0.4
    # A window the browser opened for a key would take the focus.
    expect_active "$1"
  done
  sleep 1
  [ "$(count_log "$foreign")" = "$closed" ] || fail "a key opened a window: $(grep -F "$foreign" "$log")"
}

# The addresses of the browser's pages, one a line, sorted.
pages() { devtools pages | sort; }

# The windows on the display that are shown, menus among them (which the window manager does
# not list), one id a line.
shown_windows() {
  xwininfo -root -children | awk '$1 ~ /^0x/ { print $1 }' | while read -r id; do
    xwininfo -id "$id" 2> /dev/null | grep -q "IsViewable" && echo "$id"
  done | sort
}

# A right click in the middle of the active window shows no menu.
right_click_shows_no_menu() {
  local before after
  before=$(shown_windows)
  read -r x y <<< "$(xwininfo -id "$(xdotool getactivewindow)" | awk '/Absolute upper-left X/ { x = $4 }
    /Absolute upper-left Y/ { y = $4 } /Width:/ { w = $2 } /Height:/ { h = $2 }
    END { print x + int(w / 2), y + int(h / 3) }')"
  xdotool mousemove "$x" "$y" click 3
  sleep 1.5
  after=$(shown_windows)
  [ "$before" = "$after" ] || {
    picture "$1-menu.png"
    xdotool key Escape
    fail "a right click on $1 showed a menu: $(comm -13 <(echo "$before") <(echo "$after") | paste -sd,)"
  }
}

# The desktop's opener fails, as xdg-open does as root: the app's own pages open in its
# browser's window then.
cat > "$work/bin/xdg-open" << 'SCRIPT'
#!/bin/sh
exit 3
SCRIPT

start_display 1280x1024
start_window_manager
write_config false
start_standins
start_host
login_screen_usable
expect_windows "Quillfen"

# The login screen.
app_pages=$(pages)
press_keys "Quillfen"
picture keys-login.png
expect_windows "Quillfen"
[ "$(pages)" = "$app_pages" ] || fail "the keys left these pages: $(pages | paste -sd' ')"
login_screen_usable
screen_shows "Sign in"
right_click_shows_no_menu login

# A window the app opens of its own for the member to read stays.
press Login/Terms
wait_for_log "The app's browser opened $account/legal/terms"
devtools wait "$account/legal/terms" "document.readyState === 'complete'" > /dev/null
sleep 1
[ "$(count_log "$foreign")" = 0 ] || fail "the Terms page's window was closed"
expect_windows "Quillfen" "Ostravel - Terms of service - Chromium"
devtools close "$account/legal/terms"
expect_windows "Quillfen"

# The sign-in page: the keys, then a link opened in a new tab or window, which stays in place.
press Login/SignIn
expect_windows "Quillfen" "Ostravel - Sign in"
expect_active "Ostravel - Sign in"
devtools wait "$account/authorize" "document.getElementById('email') !== null" > /dev/null
signin_pages=$(pages)
press_keys "Ostravel - Sign in"
picture keys-signin.png
expect_windows "Quillfen" "Ostravel - Sign in"
[ "$(pages)" = "$signin_pages" ] || fail "the keys left these pages: $(pages | paste -sd' ')"
right_click_shows_no_menu signin

# A text field keeps its menu of edits (here from the keyboard's menu key); DevTools, its last
# item, is closed as soon as it opens.
devtools eval "$account/authorize" "document.getElementById('email').focus()" > /dev/null
before=$(shown_windows)
xdotool key shift+F10
sleep 1.5
[ "$(shown_windows)" != "$before" ] || fail "the e-mail field shows no menu"
xdotool key Up
sleep 0.3
xdotool key Return
wait_for_log "$foreign"
sleep 1
expect_windows "Quillfen" "Ostravel - Sign in"
[ "$(pages)" = "$signin_pages" ] || fail "DevTools left these pages: $(pages | paste -sd' ')"

# The middle of the sign-in page's link on the display: the page fills its window, drawn at
# the window's scale.
link_at() {
  local box
  box=$(devtools eval "$account/authorize" "(() => { const r =
    document.getElementById('switch-mode').getBoundingClientRect();
    return [r.left + r.width / 2, r.top + r.height / 2, innerWidth].join(' '); })()")
  xwininfo -id "$(xdotool getactivewindow)" | awk -v box="$box" '
    /Absolute upper-left X/ { x = $4 } /Absolute upper-left Y/ { y = $4 } /Width:/ { w = $2 }
    END { split(box, b, " "); k = w / b[3]; print int(x + b[1] * k), int(y + b[2] * k) }'
}
read -r x y <<< "$(link_at)"
xdotool mousemove "$x" "$y" keydown ctrl click 1 keyup ctrl
sleep 1
xdotool mousemove "$x" "$y" click 2
sleep 2
expect_windows "Quillfen" "Ostravel - Sign in"
[ "$(pages)" = "$signin_pages" ] || fail "a link opened these pages: $(pages | paste -sd' ')"

# The person types, follows the service's own link to account creation and back, and signs in
# with the keyboard alone.
xdotool mousemove "$x" "$y" click 1
devtools wait "$account/authorize" "document.title === 'Ostravel - Create account'" > /dev/null ||
  fail "the link to account creation does not work"
devtools wait "$account/authorize" "document.getElementById('switch-mode') !== null" > /dev/null
read -r x y <<< "$(link_at)"
xdotool mousemove "$x" "$y" click 1
devtools wait "$account/authorize" "document.title === 'Ostravel - Sign in' &&
  document.getElementById('email') !== null" > /dev/null || fail "the link back to sign-in does not work"
devtools eval "$account/authorize" "document.getElementById('email').focus()" > /dev/null
expect_active "Ostravel - Sign in"
xdotool type --delay 20 "${member_email}x"
xdotool key BackSpace Tab
xdotool type --delay 20 "$member_password"
[ "$(devtools eval "$account/authorize" "document.getElementById('email').value")" = "$member_email" ] ||
  fail "typing on the sign-in page gave: $(devtools eval "$account/authorize" "document.getElementById('email').value")"
xdotool key Return
wait_for_log "info ?platform=android"
expect_windows "Quillfen" "Quillfen Catch"
expect_active "Quillfen Catch"

# The game.
game_pages=$(pages)
press_keys "Quillfen Catch"
picture keys-game.png
expect_windows "Quillfen" "Quillfen Catch"
[ "$(pages)" = "$game_pages" ] || fail "the keys left these pages: $(pages | paste -sd' ')"
right_click_shows_no_menu game

# A file and a link dropped on the game, as from a file manager or another browser: the game
# keeps its page and sees both drops, and no window opens, not even one that is closed at once.
closed=$(count_log "$foreign")
devtools eval 127.0.0.1:13579 "window.drops = 0; addEventListener('drop', () => drops++); true" \
  > /dev/null || fail "could not watch the game's drops"
echo "a file of the person's" > "$work/dropped.txt"
devtools drop 127.0.0.1:13579 "file://$work/dropped.txt" > /dev/null || fail "the file was not dropped"
devtools drop 127.0.0.1:13579 "$account/legal/terms" > /dev/null || fail "the link was not dropped"
sleep 2
[ "$(devtools eval 127.0.0.1:13579 "drops")" = 2 ] ||
  fail "the game saw $(devtools eval 127.0.0.1:13579 "drops") of the two drops"
expect_windows "Quillfen" "Quillfen Catch"
[ "$(pages)" = "$game_pages" ] || fail "a drop left these pages: $(pages | paste -sd' ')"
[ "$(count_log "$foreign")" = "$closed" ] || fail "a drop opened a window: $(grep -F "$foreign" "$log")"
expect_active "Quillfen Catch"

# The game may still open windows by script, and they stay.
window_count() { window_list | wc -l; }
devtools eval 127.0.0.1:13579 "window.open('/index.html?opened', '_blank',
  'popup,width=300,height=300') !== null" > /dev/null || fail "the game could not open a window"
devtools wait "index.html?opened" "document.readyState === 'complete'" > /dev/null
sleep 2
[ "$(window_count)" = 3 ] || fail "the game's own window did not stay: $(window_titles | paste -sd'|')"
devtools eval "index.html?opened" "window.close()" > /dev/null 2>&1 || true
expect_windows "Quillfen" "Quillfen Catch"

# The window manager's fullscreen, asked by a person: the game's window keeps its frame, and
# its title bar with it, at its place.
game=$(window_id "Quillfen Catch")
wmctrl -i -a "$game"
wmctrl -i -r "$game" -b add,fullscreen
sleep 1
for _ in $(seq 1 100); do
  xprop -id "$game" _NET_WM_STATE | grep -q FULLSCREEN || break
  sleep 0.1
done
picture keys-fullscreen.png
xprop -id "$game" _NET_WM_STATE | grep -q FULLSCREEN && fail "the game's window stayed full-screen"
top=$(xwininfo -id "$game" | awk '/Absolute upper-left Y/ { print $4 }')
[ "$top" -gt 0 ] || fail "the game's window lost its title bar: it is at the display's top"
phone=$(devtools eval 127.0.0.1:13579 "[innerWidth, devicePixelRatio].join(' ')")
[ "$phone" = "411 2.625" ] || fail "the game is drawn as: $phone"

quit_host
stop_standins
echo "PASS"
