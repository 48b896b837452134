#!/usr/bin/env bash
# End to end: the app looks and reports the same in every locale a person may run it in. The
# host's VM reads the environment's locale into the process at its start, so a number the host
# writes with the C library's printf would get the locale's decimal comma. Under C, POSIX,
# German and Turkish the login screen's document is the same, and the events name the
# locale's language.
# Usage: locales.sh QUILLFEN DEVSERVICES CONFIG_FILE
binary=$1 devservices=$2 config=$3
# shellcheck source=lib.sh
source "$(dirname "$0")/lib.sh"

# The locales are built into the work folder, so that the test needs none of the system's.
if ! command -v localedef > /dev/null || [ ! -d /usr/share/i18n/locales ]; then
  echo "SKIP: no locale definitions (the locales package, scripts/install-deps)"
  exit 77
fi
export LOCPATH="$work/locale"
mkdir -p "$LOCPATH"
for name in de_DE tr_TR; do
  localedef -i "$name" -f UTF-8 "$LOCPATH/$name.UTF-8" > /dev/null 2>&1 ||
    fail "localedef could not build $name.UTF-8"
done

write_config false
start_standins
document=""
for locale in C POSIX de_DE.UTF-8 tr_TR.UTF-8; do
  LC_ALL=$locale start_host
  login_screen_usable
  now=$(devtools eval "$app_window" "document.body.outerHTML") || fail "no app window"
  if [ -z "$document" ]; then
    document=$now
  elif [ "$now" != "$document" ]; then
    diff <(echo "$document" | sed 's/></>\n</g') <(echo "$now" | sed 's/></>\n</g') || true
    fail "$locale: the login screen's document differs from C's"
  fi
  expect_events "screen Login Selected"
  language=$(case $locale in C | POSIX) echo en-US ;; *) echo "${locale%%.*}" | tr _ - ;; esac)
  tag=$(curl -s --max-time 10 "$collector/v1/events?limit=1000" |
    /usr/bin/python3 -c 'import json, sys; print(json.load(sys.stdin)["events"][-1]["event"]["context"]["locale"])')
  [ "$tag" = "$language" ] || fail "$locale: the last event names the locale $tag"
  quit_host
done
stop_standins
echo "PASS"
