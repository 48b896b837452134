#!/usr/bin/env bash
# End to end: the desktop host from its login scene to the game, twice on one data folder.
# The first start signs in silently (the companion stand-in's refresh token, exchanged at a
# loopback token endpoint) and stores the session; the second restores it and goes to the
# game without any request. No log line may hold a token or the cache key.
# Usage: host_login.sh QUILLFEN_BINARY CONFIG_FILE TOKEN_ENDPOINT_BINARY
set -euo pipefail
binary=$1
config=$2
token_endpoint=$3
data=$(mktemp -d)
log="$data/logs/quillfen.log"
host=""
endpoint=""
cleanup() {
  [ -n "$host" ] && kill -9 "$host" 2>/dev/null || true
  [ -n "$endpoint" ] && kill -9 "$endpoint" 2>/dev/null || true
  rm -rf "$data"
}
trap cleanup EXIT

fail() { echo "FAIL: $*"; [ -f "$log" ] && sed 's/^/  log: /' "$log"; exit 1; }

refresh_token="rt-e2e-companion-31415"
b64url() { printf '%s' "$1" | base64 -w0 | tr '+/' '-_' | tr -d '='; }
access_token="$(b64url '{"alg":"none"}').$(b64url '{"scopes":{"qx":{"acc_id":"kav-e2e","ext_id":"acct-e2e"}}}').c2ln"
cache_key=$(sed -n 's/.*"cacheKey": *"\([0-9]*\)".*/\1/p' "$config")
[ -n "$cache_key" ] || fail "no cache key in $config"

# The token endpoint: answers the refresh-token grant and writes each grant it saw to grants.
"$token_endpoint" "$data" \
  '{"access_token":"'"$access_token"'","expires_in":3600,"account_id":"acct-e2e"}' &
endpoint=$!
for _ in $(seq 1 100); do [ -f "$data/port" ] && break; sleep 0.1; done
[ -f "$data/port" ] || fail "the token endpoint did not start"
api="http://127.0.0.1:$(cat "$data/port")/"
sed -e "s|\"apiUri\": *\"[^\"]*\"|\"apiUri\": \"$api\"|" -e "s|\"ssoUri\": *\"[^\"]*\"|\"ssoUri\": \"$api\"|" \
  "$config" > "$data/config.json"
mkdir -p "$data/companion"
printf '%s' "$refresh_token" > "$data/companion/refresh-token"

wait_for_log() {
  for _ in $(seq 1 600); do
    grep -q -- "$1" "$log" 2>/dev/null && return 0
    kill -0 "$host" 2>/dev/null || fail "the host exited while waiting for: $1"
    sleep 0.1
  done
  fail "no log line: $1"
}
quit_host() {
  kill -INT "$host"
  for _ in $(seq 1 300); do kill -0 "$host" 2>/dev/null || break; sleep 0.1; done
  kill -0 "$host" 2>/dev/null && fail "the host did not quit within 30 s of Ctrl-C"
  wait "$host" && code=0 || code=$?
  host=""
  [ "$code" -eq 0 ] || fail "the host exited with $code"
}
start_host() {
  DISPLAY= WAYLAND_DISPLAY= "$binary" --config "$data/config.json" --data-dir "$data" \
    >> "$data/stdout" 2>&1 &
  host=$!
}

start_host
wait_for_log "\[SilentLogin\] Silent Login received. Account Id = 'acct-e2e'"
wait_for_log "Caching account ID:acct-e2e"
wait_for_log "SegmentAPI.Track() with name: GameStarted"
wait_for_log "info ?platform=android"  # the game's page reached the game scene's server
quit_host
[ "$(wc -l < "$data/grants")" -eq 1 ] || fail "expected one grant, saw $(wc -l < "$data/grants")"
grep -q "grant_type=refresh_token&refresh_token=$refresh_token" "$data/grants" ||
  fail "the grant did not carry the companion's refresh token"

mv "$log" "$data/first.log"
start_host
wait_for_log "Fetched account ID:acct-e2e, Kav:kav-e2e"
wait_for_log "info ?platform=android"
quit_host
[ "$(wc -l < "$data/grants")" -eq 1 ] || fail "the second start sent a request"

for secret in "$refresh_token" "$access_token" "$cache_key"; do
  if grep -qF -- "$secret" "$data/first.log" "$log" "$data/stdout"; then
    fail "a log line holds a secret"
  fi
done
echo "PASS"
