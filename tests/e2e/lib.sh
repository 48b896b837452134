# shellcheck shell=bash
# Shared by the end-to-end scripts that run the host against the stand-in services: a
# temporary work folder, a configuration that points at free loopback ports, the stand-ins
# and the host as child processes, waits on the host's log and on the collector, and the
# check that no secret reached a log. Sourced after the script has set `binary`,
# `devservices` and `config` (the development configuration file).
set -euo pipefail

e2e_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
work=$(mktemp -d)
data="$work/data"               # the app's data folder
log="$data/logs/quillfen.log"   # the host's log
chromium_log="$data/logs/chromium.log"
services="$work/services"       # the stand-ins' data folder
services_out="$work/services.out"
host=""
standins=""

e2e_cleanup() {
  local pid
  for pid in $host $standins; do
    { kill -9 "$pid" && wait "$pid"; } 2>/dev/null || true
  done
  rm -rf "$work"
}
trap e2e_cleanup EXIT

fail() {
  echo "FAIL: $*"
  [ -f "$log" ] && sed 's/^/  host: /' "$log" | tail -n 80
  [ -f "$services_out" ] && sed 's/^/  services: /' "$services_out" | tail -n 40
  exit 1
}

free_port() {
  python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

account_port=$(free_port)
collector_port=$(free_port)
account="http://127.0.0.1:$account_port"
collector="http://127.0.0.1:$collector_port"

# The development configuration with every address on the two ports and the data folder in
# the work folder; `companion_signed_in` (true or false) is the stand-in's companion app.
write_config() {
  python3 - "$config" "$work/config.json" "$account" "$collector" "$data" "${1:-true}" <<'PY'
import json, sys
source, target, account, collector, data, signed_in = sys.argv[1:]
c = json.load(open(source))
c["account"]["apiUri"] = c["account"]["ssoUri"] = account + "/"
c["analytics"]["endpoint"] = collector + "/v1/batch"
for page, path in (("termsOfService", "/legal/terms"), ("privacyPolicy", "/legal/privacy"),
                   ("accountDeletion", "/privacy/delete-account")):
    c["pages"][page] = account + path
c.setdefault("desktop", {})["dataFolder"] = data
c["devservices"]["account"]["companionSignedIn"] = signed_in == "true"
json.dump(c, open(target, "w"), indent=2)
PY
}
write_config

# Setting values the tests need to know, read from the configuration.
setting() { python3 -c 'import json, sys; v = json.load(open(sys.argv[1]))
for k in sys.argv[2].split("."): v = v[k]
print(v)' "$work/config.json" "$1"; }
member_email=$(setting devservices.account.developmentMember.email)
member_password=$(setting devservices.account.developmentMember.password)

# Waits up to 30 s for an address to answer.
wait_for_url() {
  for _ in $(seq 1 300); do
    curl -s --max-time 2 -o /dev/null "$1" && return 0
    sleep 0.1
  done
  fail "nothing answers at $1"
}

start_standins() {
  "$devservices" --config "$work/config.json" --data-dir "$services" >> "$services_out" 2>&1 &
  standins=$!
  wait_for_url "$collector/v1/events"
  wait_for_url "$account/legal/terms"
}

stop_standins() {
  kill -INT "$standins"
  wait "$standins" || fail "the stand-ins exited with $?"
  standins=""
}

start_host() {
  DISPLAY= WAYLAND_DISPLAY= "$binary" --config "$work/config.json" --devtools-port 0 "$@" \
    >> "$work/host.out" 2>&1 &
  host=$!
}

count_log() {
  local n
  n=$(grep -cF -- "$1" "$log" 2>/dev/null) || true
  echo "${n:-0}"
}

# Waits up to 60 s until a log line (fixed text) has appeared `times` times (default once).
wait_for_log() {
  local times=${2:-1}
  for _ in $(seq 1 600); do
    [ "$(count_log "$1")" -ge "$times" ] && return 0
    kill -0 "$host" 2>/dev/null || fail "the host exited while waiting for: $1"
    sleep 0.1
  done
  fail "log line not seen $times times: $1"
}

quit_host() {
  kill -INT "$host"
  for _ in $(seq 1 300); do kill -0 "$host" 2>/dev/null || break; sleep 0.1; done
  kill -0 "$host" 2>/dev/null && fail "the host did not quit within 30 s of Ctrl-C"
  wait "$host" && code=0 || code=$?
  host=""
  [ "$code" -eq 0 ] || fail "the host exited with $code"
}

# Waits until the collector holds the given events in order after sequence $after (0 unless
# set), then sets $after to the last one's sequence. See events.py for the forms and the
# options (--nothing-between: no other event before or between them).
after=0
expect_events() {
  after=$("$e2e_dir/events.py" "$collector" expect --after "$after" "$@") || fail "events"
}

# The stand-ins' requests as they logged them (paths only), e.g. "POST /auth/v1/token".
account_requests() { grep -c -- "account: $1 " "$services_out" || true; }

devtools() { "$e2e_dir/devtools.py" "$chromium_log" "$@"; }

# Fails when a log of the run (the host's, Chromium's, the stand-ins', every output) holds
# one of the given secret values, anything shaped like a signed token, or a run of 43 or
# more base64url characters: the stand-in's codes and refresh tokens and the app's PKCE
# verifiers are such runs, which the test cannot learn. It names the files only: the logs
# are not shown, since they would show the secret. The stand-in's signing key, the cache key
# and the analytics write key are always among the secrets.
check_no_secret_logged() {
  local logs=("$data/logs" "$work"/*.out "$work"/*.log) found secret key_lines=()
  [ -f "$services/account/signing-key.pem" ] ||
    { echo "FAIL: no signing key at $services/account"; exit 1; }
  mapfile -t key_lines < <(grep -v -- "-----" "$services/account/signing-key.pem" | grep -E ".{16}")
  set -- "$@" "${key_lines[@]}" "$(setting session.cacheKey)" "$(setting analytics.writeKey)"
  found=$(grep -rlE -- 'eyJ[A-Za-z0-9_-]+\.eyJ|[A-Za-z0-9_-]{43}' "${logs[@]}" 2>/dev/null) || true
  [ -z "$found" ] || { echo "FAIL: a token, code or verifier is logged in: $found"; exit 1; }
  for secret in "$@"; do
    [ -n "$secret" ] || continue
    found=$(grep -rlF -- "$secret" "${logs[@]}" 2>/dev/null) || true
    [ -z "$found" ] || { echo "FAIL: a secret of ${#secret} characters is logged in: $found"; exit 1; }
  done
}

# The desktop's browser, as the URL opener starts it: it records each address in
# $work/opened and ends.
opened="$work/opened"
mkdir -p "$work/bin"
printf '#!/bin/sh\nprintf "%%s\\n" "$1" >> "%s"\n' "$opened" > "$work/bin/xdg-open"
chmod +x "$work/bin/xdg-open"
export PATH="$work/bin:$PATH"

# A callback of the game page on the game scene's server; prints the answer.
game_callback() { curl -s --max-time 10 "http://127.0.0.1:13579/$1"; }

js_string() { python3 -c 'import json, sys; print(json.dumps(sys.argv[1]))' "$1"; }

# The presented screens: the app window's page shows the current screen, one button per
# control named by its path in the scene.
app_window="data:text/html"
button_at() { printf 'document.querySelector(%s)' "$(js_string "button[data-path\$=\"/$1\"]")"; }

# Presses a control of the current screen once it is shown and enabled.
press() {
  devtools wait "$app_window" "(() => { const b = $(button_at "$1");
    if (!b || b.disabled) return false; b.click(); return true; })()" > /dev/null ||
    fail "no enabled control $1 on the screen"
}

# The login screen is current, with both of its actions enabled.
login_screen_usable() {
  devtools wait "$app_window" "[$(button_at Login/SignIn), $(button_at Login/CreateAccount)]
    .every(b => b && !b.disabled)" > /dev/null || fail "the login screen is not usable"
}

# Waits until the current screen shows a text.
screen_shows() {
  devtools wait "$app_window" "document.body.innerText.includes($(js_string "$1"))" > /dev/null ||
    fail "the screen does not show: $1"
}

# Prints the text the current screen shows.
screen_text() { devtools eval "$app_window" "document.body.innerText" || fail "no app window"; }

# Fills the account stand-in's sign-in (or account-creation) form and sends it, once.
sign_in() {
  devtools wait "$account/authorize" "document.getElementById('account-form') !== null" \
    > /dev/null || fail "no sign-in form"
  devtools eval "$account/authorize" "(() => { const f = document.getElementById('account-form');
    f.email.value = $(js_string "$1"); f.password.value = $(js_string "$2");
    f.requestSubmit(); return true; })()" > /dev/null || fail "the sign-in form was not sent"
}
