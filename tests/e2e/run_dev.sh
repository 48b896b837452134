#!/usr/bin/env bash
# End to end: scripts/run-dev, as `make run` starts it, in a tree of its own (the script, the
# two executables and a configuration on free ports). A broken configuration is reported by
# the host, naming the setting and the file, with its exit status, before anything starts;
# and Ctrl-C at the terminal stops the host first, whose last events ("Application Closed")
# still reach the collector, then the stand-ins. Its help and a bad option are the host's.
# Usage: run_dev.sh QUILLFEN DEVSERVICES CONFIG_FILE
binary=$1 devservices=$2 config=$3
# shellcheck source=lib.sh
source "$(dirname "$0")/lib.sh"

tree="$work/tree"
mkdir -p "$tree/scripts" "$tree/config" "$tree/build/default/src/host" \
  "$tree/build/default/devservices" "$work/home"
cp "$e2e_dir/../../scripts/run-dev" "$tree/scripts/"
ln -s "$(realpath "$binary")" "$tree/build/default/src/host/quillfen"
ln -s "$(realpath "$devservices")" "$tree/build/default/devservices/quillfen-devservices"
mkdir -p "$work/tmp"

# A broken file: the host's own message, and nothing started.
broken_cases=(
  "malformed JSON|The configuration file config/development.json is not valid JSON"
  "no analytics endpoint|Setting \"analytics.endpoint\" is missing in config/development.json"
)
for case in "${broken_cases[@]}"; do
  name=${case%%|*} message=${case#*|}
  if [ "$name" = "malformed JSON" ]; then
    echo '{"account": ' > "$tree/config/development.json"
  else
    python3 - "$work/config.json" "$tree/config/development.json" <<'PY'
import json, sys
c = json.load(open(sys.argv[1]))
del c["analytics"]["endpoint"]
json.dump(c, open(sys.argv[2], "w"))
PY
  fi
  code=0
  output=$(HOME="$work/home" DISPLAY='' WAYLAND_DISPLAY='' TMPDIR="$work/tmp" \
    timeout 60 "$tree/scripts/run-dev" 2>&1) || code=$?
  [ "$code" -eq 1 ] || fail "$name: run-dev exited with $code: $output"
  [[ $output == *"quillfen: $message"* ]] || fail "$name: not the host's message: $output"
  [[ $output != *Traceback* ]] || fail "$name: a traceback: $output"
  [[ $output != *"collector on"* ]] || fail "$name: the stand-ins were started: $output"
done

# The host's help and a bad option: the host's own text and status, and nothing started.
cp "$work/config.json" "$tree/config/development.json"
option_cases=(
  "--help|0|Usage: quillfen [--config FILE]"
  "--data-dir $work/elsewhere --help|0|  --companion ANSWER"
  "--devtools-port x9|2|quillfen: --devtools-port needs a port number, not x9"
  "--nosuch|2|quillfen: unknown option --nosuch"
)
for case in "${option_cases[@]}"; do
  IFS='|' read -r arguments status text <<< "$case"
  read -ra args <<< "$arguments"
  code=0
  output=$(HOME="$work/home" DISPLAY='' WAYLAND_DISPLAY='' TMPDIR="$work/tmp" \
    timeout 60 "$tree/scripts/run-dev" "${args[@]}" 2>&1) || code=$?
  [ "$code" -eq "$status" ] || fail "$arguments: run-dev exited with $code: $output"
  [[ $output == *"$text"* ]] || fail "$arguments: not the host's text: $output"
  [[ $output != *"run-dev:"* ]] || fail "$arguments: run-dev went on: $output"
  [ ! -e "$work/home/.local/share/quillfen-devservices" ] || fail "$arguments: the stand-ins started"
done

# A sound file: the run reaches the login screen, where quitting is reported; then Ctrl-C, sent
# as the terminal sends it, to the whole foreground process group.
cp "$work/config.json" "$tree/config/development.json"
HOME="$work/home" DISPLAY='' WAYLAND_DISPLAY='' TMPDIR="$work/tmp" \
  setsid "$tree/scripts/run-dev" --companion empty-cursor > "$work/run-dev.out" 2>&1 &
host=$!
fail_shows+=("$work/run-dev.out")
wait_for_log "SegmentAPI.Screen() with title: LoginSelected"
kill -INT -- "-$host"
host_ends 60 "run-dev did not end within 60 s of Ctrl-C"
[ "$code" -eq 0 ] || fail "run-dev exited with $code after Ctrl-C"
grep -q "quillfen quitting" "$log" || fail "the host did not quit"
grep -q "Analytics upload failed" "$work/run-dev.out" && fail "an upload failed at the end"
pgrep -f "$work/tree" > /dev/null && fail "something of the run is still running"

# What the collector holds, read back by a stand-in on the same data.
services="$work/home/.local/share/quillfen-devservices"
start_standins
expect_events "track Application Opened" "screen Login Selected" "track Application Closed"
stop_standins
echo "PASS"
