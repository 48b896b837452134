#!/usr/bin/env bash
# End to end: the desktop host from its login scene to the game, twice on one data folder.
# The first start signs in silently (the companion stand-in's refresh token, exchanged at a
# loopback token endpoint) and stores the session; the second restores it and goes to the
# game without any request. No log line may hold a token or the cache key.
# Usage: host_login.sh QUILLFEN_BINARY CONFIG_FILE TOKEN_ENDPOINT_BINARY
binary=$1 config=$2 token_endpoint=$3
# shellcheck source=base.sh
source "$(dirname "$0")/base.sh"

refresh_token="rt-e2e-companion-31415"
b64url() { printf '%s' "$1" | base64 -w0 | tr '+/' '-_' | tr -d '='; }
access_token="$(b64url '{"alg":"none"}').$(b64url '{"scopes":{"qx":{"acc_id":"kav-e2e","ext_id":"acct-e2e"}}}').c2ln"
cache_key=$(sed -n 's/.*"cacheKey": *"\([0-9]*\)".*/\1/p' "$config")
[ -n "$cache_key" ] || fail "no cache key in $config"

# The token endpoint: answers the refresh-token grant and writes each grant it saw to grants.
"$token_endpoint" "$work" \
  '{"access_token":"'"$access_token"'","expires_in":3600,"account_id":"acct-e2e"}' &
# shellcheck disable=SC2034 # ended by name at exit
endpoint=$!
children+=(endpoint)
for _ in $(seq 1 100); do [ -f "$work/port" ] && break; sleep 0.1; done
[ -f "$work/port" ] || fail "the token endpoint did not start"
api="http://127.0.0.1:$(cat "$work/port")/"
host_config="$work/config.json"
sed -e "s|\"apiUri\": *\"[^\"]*\"|\"apiUri\": \"$api\"|" -e "s|\"ssoUri\": *\"[^\"]*\"|\"ssoUri\": \"$api\"|" \
  "$config" > "$host_config"
mkdir -p "$data/companion"
printf '%s' "$refresh_token" > "$data/companion/refresh-token"
grants() { wc -l < "$work/grants"; }

start_host --data-dir "$data"
wait_for_log "[SilentLogin] Silent Login received. Account Id = 'acct-e2e'"
wait_for_log "Caching account ID:acct-e2e"
wait_for_log "SegmentAPI.Track() with name: GameStarted"
wait_for_log "info ?platform=android"  # the game's page reached the game scene's server
quit_host
[ "$(grants)" -eq 1 ] || fail "expected one grant, saw $(grants)"
grep -q "grant_type=refresh_token&refresh_token=$refresh_token" "$work/grants" ||
  fail "the grant did not carry the companion's refresh token"

mv "$log" "$work/first.log"
start_host --data-dir "$data"
wait_for_log "Fetched account ID:acct-e2e, Kav:kav-e2e"
wait_for_log "info ?platform=android"
quit_host
[ "$(grants)" -eq 1 ] || fail "the second start sent a request"

for secret in "$refresh_token" "$access_token" "$cache_key"; do
  if grep -qF -- "$secret" "$work/first.log" "$log" "$work/host.out"; then
    fail "a log line holds a secret"
  fi
done
echo "PASS"
