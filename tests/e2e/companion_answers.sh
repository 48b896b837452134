#!/usr/bin/env bash
# End to end: every answer that --companion selects takes its road of the silent sign-in in
# the real host, through JNI to the Java stand-in of the companion's provider on the host's
# own VM, run with CheckJNI (the VM reads JAVA_TOOL_OPTIONS at its start) and reporting no JNI
# fault, and the host quits cleanly after each; a provider that keeps the query, for 30 s or for
# good, or whose cursor never gives its rows, costs the wait's bound and then the login screen,
# and does not hold the quit. No account service runs: a token that is read
# is sent to a closed port, whose failure the login screen absorbs.
# Usage: companion_answers.sh QUILLFEN_BINARY CONFIG_FILE
binary=$1 config=$2
# shellcheck source=base.sh
source "$(dirname "$0")/base.sh"

export JAVA_TOOL_OPTIONS=-Xcheck:jni
token="rt-e2e-companion-answers-2718"
# ANSWER, then the log line (fixed text) that shows its road.
roads=(
  "token|[SilentLogin] refresh token received"
  "empty-token|No refresh token received from ZEZOD"
  "empty-cursor|[SilentLogin] cursor.moveToFirst returned false"
  "no-provider|[SilentLogin] ContentResolver.query() call failed. no cursor"
  "java-exception|[SilentLogin] ContentResolver.query() call failed. java.lang.SecurityException: Permission Denial"
  "pending-exception|java.lang.IllegalStateException: the provider's binder died"
  "no-activity|java.lang.NullPointerException: Attempt to invoke virtual method 'android.content.ContentResolver android.app.Activity.getContentResolver()'"
  "no-answer|[SilentLogin] ContentResolver.query() call failed. The content provider did not answer the query within 5000 ms"
  "late-answer|[SilentLogin] ContentResolver.query() call failed. The content provider did not answer the query within 5000 ms"
  "stalled-cursor|The content provider did not answer cursor.moveToFirst within 5000 ms"
)
starts=0
for road in "${roads[@]}"; do
  answer=${road%%|*} line=${road#*|}
  data_folder "$work/data-$answer"
  mkdir -p "$data/companion"
  printf '%s\n' "$token" > "$data/companion/refresh-token"
  start_host --data-dir "$data" --companion "$answer"
  wait_for_log "The companion app's stand-in answers: $answer"
  wait_for_log "$line"
  [ "$answer" = token ] || wait_for_log "Fired SegmentAPI.Screen() with title: LoginSelected"
  if [ "$answer" = no-answer ]; then  # the query's thread waits on in the provider, named
    grep -qx java-query /proc/"$host"/task/*/comm || fail "no thread named java-query"
  fi
  quit_host
  grep -qF -- "$token" "$log" && fail "$answer: the log holds the refresh token"
  [ "$(grep -c "Picked up JAVA_TOOL_OPTIONS: -Xcheck:jni" "$work/host.out")" = "$((++starts))" ] ||
    fail "$answer: the host's VM did not run with CheckJNI"
  grep -E 'in native method|JNI local refs' "$work/host.out" && fail "$answer: the VM reported a JNI fault"
done
echo "PASS"
