#!/usr/bin/env bash
# End to end on the stand-ins: an external page always opens somewhere. The desktop's opener
# fails here, as xdg-open does without a display or as root; the Terms and Privacy controls
# of the login screen then open their pages in the app's own Chromium, and the log names each
# address. Closing such a page leaves the app as it was.
# Usage: external_page.sh QUILLFEN DEVSERVICES CONFIG_FILE
binary=$1 devservices=$2 config=$3
# shellcheck source=lib.sh
source "$(dirname "$0")/lib.sh"

# The desktop's opener: it records the address and fails, as xdg-open does with no method.
cat > "$work/bin/xdg-open" <<SCRIPT
#!/bin/sh
printf '%s\n' "\$1" >> '$opened'
echo "xdg-open: no method available for opening '\$1'" >&2
exit 3
SCRIPT

write_config false
start_standins
start_host
login_screen_usable

for control in Terms Privacy; do
  case $control in
    Terms) page="$account/legal/terms" ;;
    Privacy) page="$account/legal/privacy" ;;
  esac
  press "Login/$control"
  wait_for_log "The app's browser opened $page"
  grep -qxF -- "$page" "$opened" || fail "the desktop's opener was not tried for $page"
  grep -qF -- "Opening $page in the app's browser: the desktop's browser did not open it" "$log" ||
    fail "the log does not say why $page went to the app's browser"
  title=$(devtools wait "$page" "document.readyState === 'complete' && document.title") ||
    fail "the page $page is not open in the app's Chromium"
  [ -n "$title" ] || fail "the page $page has no title"
  devtools close "$page"
done
login_screen_usable
quit_host

stop_standins
echo "PASS"
