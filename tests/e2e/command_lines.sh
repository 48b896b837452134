#!/usr/bin/env bash
# End to end: the command lines of both executables. Their help is on stdout with status 0;
# an unknown option, an option without its value and a value out of range each end the run
# before anything starts, with status 2 and a message naming the option; an option given twice
# takes its last value, as run-dev relies on when it passes the host's options on.
# Usage: command_lines.sh QUILLFEN DEVSERVICES CONFIG_FILE
binary=$1 devservices=$2 config=$3
# shellcheck source=base.sh
source "$(dirname "$0")/base.sh"

# PROGRAM|STATUS|ARGUMENTS (split at spaces)|TEXT THE OUTPUT HOLDS (stdout and stderr)
cases=(
  "host|0|--help|Usage: quillfen [--config FILE]"
  "host|0|-h|  --companion ANSWER"
  "host|0|--check-config --help|Ctrl-C, SIGTERM and SIGHUP quit cleanly."
  "host|2|--nosuch|quillfen: unknown option --nosuch"
  "host|2|stray|quillfen: unknown option stray"
  "host|2|--data-dir|quillfen: --data-dir"
  "host|2|--start-scene Nosuch|quillfen: --start-scene must name one of the scenes Login, Game, not Nosuch"
  "host|2|--companion maybe|quillfen: --companion must be one of token, empty-token, empty-cursor, no-provider"
  "host|2|--devtools-port 65536|quillfen: --devtools-port needs a port number, not 65536"
  "host|2|--devtools-port x9|quillfen: --devtools-port needs a port number, not x9"
  "host|2|--devtools-port 9x|quillfen: --devtools-port needs a port number, not 9x"
  "host|0|--check-config --data-dir /tmp/first --data-dir /tmp/second|data-folder=/tmp/second"
  "host|0|--check-config --screenshots /tmp/shots|screenshots=/tmp/shots"
  "devservices|0|--help|Usage: quillfen-devservices [--config FILE]"
  "devservices|0|-h|  --collector-port N"
  "devservices|2|--nosuch|quillfen-devservices: unknown option --nosuch"
  "devservices|2|--account-port|quillfen-devservices: --account-port"
  "devservices|2|--collector-port 65536|quillfen-devservices: --collector-port needs a port number from 0 to 65535"
  "devservices|2|--account-port -1|quillfen-devservices: --account-port"
  "devservices|2|--account-port 1e3|quillfen-devservices: --account-port needs a port number from 0 to 65535"
)
for case in "${cases[@]}"; do
  IFS='|' read -r program status arguments text <<< "$case"
  read -ra args <<< "$arguments"
  executable=$binary
  [ "$program" = devservices ] && executable=$devservices
  code=0
  output=$(cd "$work" && timeout 20 "$executable" --config "$host_config" "${args[@]}" 2>&1) ||
    code=$?
  [ "$code" -eq "$status" ] || fail "$program $arguments: exit status $code, not $status: $output"
  [[ $output == *"$text"* ]] || fail "$program $arguments: no \"$text\" in: $output"
done

# The help lists every option with its text; the first line of an error is the message alone.
help=$("$binary" --help)
for option in --config --start-scene --data-dir --package --companion --devtools-port \
  --screenshots --check-config; do
  grep -qE "^  $option( [A-Z]+)? +[a-z]" <<< "$help" || fail "the host's help does not describe $option: $help"
done
help=$("$devservices" --help)
for option in --config --data-dir --app-data-dir --collector-port --account-port; do
  grep -qE "^  $option( [A-Z]+)? +[a-z]" <<< "$help" ||
    fail "the stand-ins' help does not describe $option: $help"
done
first=$("$binary" --companion maybe 2>&1 | head -n 1) || true
[ "$first" = "quillfen: --companion must be one of token, empty-token, empty-cursor, no-provider, java-exception, pending-exception, no-activity, no-answer, late-answer, stalled-cursor" ] ||
  fail "not the message alone: $first"
echo "PASS"
