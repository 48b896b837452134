#!/usr/bin/env bash
# End to end on one machine: quillfen-devservices and the desktop host, each given only the
# same configuration file (no data folder on either command line). While the companion is
# signed in, the stand-in hands its refresh token to the host's data folder and the host signs
# in silently and reaches the game; signed out, the stand-in takes a stale token away and the
# host shows the login screen. Neither log holds a token or the development password.
# Usage: host_on_standins.sh DEVSERVICES_BINARY QUILLFEN_BINARY CONFIG_FILE
devservices=$1 binary=$2 config=$3
# shellcheck source=../e2e/base.sh
source "$(dirname "$0")/../e2e/base.sh"

services=""
children+=(services)
fail_shows+=("$work/services.out")

# A copy of the configuration with the app's data folder and the companion's state set, and,
# once the services listen, their ports.
write_config() {  # FILE APP_FOLDER SIGNED_IN [ACCOUNT_PORT COLLECTOR_PORT]
  python3 - "$config" "$@" <<'PY'
import json, re, sys
source, target, folder, signed_in = sys.argv[1:5]
ports = sys.argv[5:7]
with open(source) as f:
    settings = json.load(f)
settings.setdefault("desktop", {})["dataFolder"] = folder
settings["devservices"]["account"]["companionSignedIn"] = signed_in == "true"
def moved(url, port):
    return re.sub(r"^(http://[^/:]+):\d+", lambda m: m.group(1) + ":" + port, url)
if ports:
    account, collector = ports
    for key in ("apiUri", "ssoUri"):
        settings["account"][key] = moved(settings["account"][key], account)
    for key in settings["pages"]:
        settings["pages"][key] = moved(settings["pages"][key], account)
    settings["analytics"]["endpoint"] = moved(settings["analytics"]["endpoint"], collector)
with open(target, "w") as f:
    json.dump(settings, f, indent=2)
PY
}

# Starts the services on free ports and sets account_port and collector_port from their lines.
start_services() {  # CONFIG
  # Emptied here, not only by the child's redirection, which may come after the first look
  # below: the lines of the services started before must not be read as this start's.
  : > "$work/services.out"
  "$devservices" --config "$1" --data-dir "$work/services" --account-port 0 --collector-port 0 \
    > "$work/services.out" 2>&1 &
  services=$!
  for _ in $(seq 1 200); do
    grep -q "account service on http://127.0.0.1:" "$work/services.out" && break
    kill -0 "$services" 2>/dev/null || fail "quillfen-devservices exited"
    sleep 0.1
  done
  account_port=$(sed -n 's|.*account service on http://127\.0\.0\.1:\([0-9]*\)/.*|\1|p' \
    "$work/services.out")
  collector_port=$(sed -n 's|.*analytics collector on http://127\.0\.0\.1:\([0-9]*\)/.*|\1|p' \
    "$work/services.out")
  if [ -z "$account_port" ] || [ -z "$collector_port" ]; then fail "no address lines"; fi
}
stop_services() {
  kill -TERM "$services"
  wait "$services" && code=0 || code=$?
  services=""
  [ "$code" -eq 0 ] || fail "quillfen-devservices exited with $code"
}

# Signed in: the silent road to the game.
data_folder "$work/app"
write_config "$work/services.json" "$data" true
start_services "$work/services.json"
token_file="$data/companion/refresh-token"
[ -f "$token_file" ] || fail "no refresh token at $token_file"
[ "$(stat -c %a "$token_file")" = 600 ] || fail "the token file is readable by others"
refresh_token=$(cat "$token_file")
write_config "$work/host.json" "$data" true "$account_port" "$collector_port"
host_config="$work/host.json"
start_host
wait_for_log "[SilentLogin] Silent Login received. Account Id = '"
grep -q "\[SilentLogin\] Silent Login received. Account Id = '[0-9a-f-]\{36\}'" "$log" ||
  fail "the silent sign-in named no account id"
wait_for_log "SegmentAPI.Track() with name: GameStarted"
wait_for_log "info ?platform=android"  # the game's page reached the game scene's server
quit_host
grep -q "account: POST /auth/v1/token -> 200" "$work/services.out" ||
  fail "the stand-in did not answer the grant"
cp "$log" "$work/signed-in.log"
stop_services

# Signed out, on a fresh app folder that holds a stale token: the login screen.
data_folder "$work/app-signed-out"
mkdir -p "$data/companion"
printf 'stale-token\n' > "$data/companion/refresh-token"
write_config "$work/services.json" "$data" false
start_services "$work/services.json"
[ -e "$data/companion/refresh-token" ] && fail "the stale token was left for the host"
write_config "$work/host.json" "$data" false "$account_port" "$collector_port"
start_host
wait_for_log "No refresh token received from ZEZOD"
wait_for_log "Fired SegmentAPI.Screen() with title: LoginSelected"
quit_host
grep -q "account: POST /auth/v1/token" "$work/services.out" && fail "a grant was sent without a token"
stop_services

password=$(python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["devservices"]["account"]["developmentMember"]["password"])' "$config")
for file in "$work/services.out" "$work/host.out" "$work/signed-in.log" "$log"; do
  for secret in "$refresh_token" "$password" "eyJ"; do
    grep -qF -- "$secret" "$file" && fail "$file holds a secret"
  done
done
echo "PASS"
