#!/usr/bin/env bash
# End to end: a HOME that names no folder (empty, or a relative path) costs the folder the app
# was started from nothing. The host keeps its data in the user's own home folder then, and
# its browser, which keeps its crash reports and caches below HOME, must do the same instead of
# writing them where the person happens to be.
# Usage: home_unusable.sh QUILLFEN CONFIG_FILE
binary=$(realpath "$1") config=$(realpath "$2")
# shellcheck source=base.sh
source "$(dirname "$0")/base.sh"

for home in "" "relative/home"; do
  rm -rf "$work/cwd" "$log"
  mkdir -p "$work/cwd"
  pushd "$work/cwd" > /dev/null
  HOME=$home start_host --data-dir "$data" --start-scene Game
  popd > /dev/null
  wait_for_log "info ?platform=android"
  quit_host
  left=$(find "$work/cwd" -mindepth 1 | head -5)
  [ -z "$left" ] || fail "HOME=\"$home\": written in the folder the app was started from: $left"
done
echo "PASS"
