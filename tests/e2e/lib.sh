# shellcheck shell=bash
# Shared by the end-to-end scripts that run the host against the stand-in services, on
# base.sh: a configuration that points at free loopback ports, the stand-ins as a child
# process, waits on the collector, the presented screens, and the check that no secret
# reached a log. Sourced after the script has set `binary`, `devservices` and `config` (the
# development configuration file).
# shellcheck source=base.sh
source "$(dirname "${BASH_SOURCE[0]}")/base.sh"

services="$work/services"       # the stand-ins' data folder
services_out="$work/services.out"
standins=""
children+=(standins)
fail_shows+=("$services_out")
host_config="$work/config.json"
host_options=(--devtools-port 0) # the screens are read through DevTools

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

# Waits until the collector holds the given events in order after sequence $after (0 unless
# set), then sets $after to the last one's sequence. See events.py for the forms and the
# options (--nothing-between: no other event before or between them).
after=0
expect_events() {
  after=$("$e2e_dir/events.py" "$collector" expect --after "$after" "$@") || fail "events"
}

# The stand-ins' requests as they logged them (paths only), e.g. "POST /auth/v1/token".
account_requests() { grep -c -- "account: $1 " "$services_out" || true; }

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
