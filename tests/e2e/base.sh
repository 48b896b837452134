# shellcheck shell=bash
# Shared by every end-to-end script: a private work folder, the host binary as a child
# process on a data folder in it, waits on the host's log, and a cleanup that ends every child
# the script started and removes the folder, whichever way the script ends. Sourced after the
# script has set `binary` (the host) and `config` (its configuration file); lib.sh builds the
# stand-in services on it.
set -euo pipefail

e2e_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
host_config=${config:?} # the configuration the host is started on
host_options=()         # options every start of the host gets, before those of the call
host=""
work=$(mktemp -d)

# The app's data folder, its log and Chromium's log; a script that starts the host on
# another folder switches to it with `data_folder DIR` first.
data_folder() {
  data=$1
  log="$data/logs/quillfen.log"
  chromium_log="$data/logs/chromium.log"
}
data_folder "$work/data"

# The names of the variables that hold the pids of the script's children, each empty once
# the child has ended; a script that starts more adds their names.
children=(host)
# Files besides the host's log that a failure shows the end of: the host's own output, where
# a host that ends at its start says why, and what a script adds.
fail_shows=("$work/host.out")

# Ends a process and every process under it: the host's browser runs in a process group of
# its own, and would outlive a host ended with SIGKILL for a moment.
end_tree() {
  local pids=() next=("$1")
  while [ ${#next[@]} -gt 0 ]; do
    pids+=("${next[@]}")
    mapfile -t next < <(IFS=,; pgrep -P "${next[*]}" || true)
  done
  kill -9 "${pids[@]}" 2>/dev/null || true
  wait "$1" 2>/dev/null || true
}

end_children() {
  local name
  for name in "${children[@]}"; do
    [ -z "${!name:-}" ] || end_tree "${!name}"
  done
}
e2e_cleanup() {
  end_children
  rm -rf "$work"
}
trap e2e_cleanup EXIT

# A small file system of the script's own at $disk (a tmpfs of SIZE, in the mount namespace
# that the script has run itself again in). It is unmounted at the end once every child has
# ended, whichever way the script ends: a host still running would hold it busy.
small_disk() {  # SIZE
  disk="$work/disk"
  mkdir -p "$disk"
  mount -t tmpfs -o size="$1" tmpfs "$disk"
  trap 'end_children; umount "$disk" || true; e2e_cleanup' EXIT
}

fail() {
  local file
  echo "FAIL: $*"
  [ -f "$log" ] && sed 's/^/  host: /' "$log" | tail -n 80
  for file in "${fail_shows[@]}"; do
    [ -f "$file" ] && sed "s/^/  $(basename "$file"): /" "$file" | tail -n 40
  done
  exit 1
}

# The desktop's browser, as the URL opener starts it: it records each address in $opened
# and ends. A script that needs another kind writes its own $work/bin/xdg-open.
opened="$work/opened"
mkdir -p "$work/bin"
# shellcheck disable=SC2016 # $1 is the opener's argument
printf '#!/bin/sh\nprintf "%%s\\n" "$1" >> "%s"\n' "$opened" > "$work/bin/xdg-open"
chmod +x "$work/bin/xdg-open"
export PATH="$work/bin:$PATH"

# Starts the host on $host_config with the given options, headless unless $host_display
# names an X display; its output goes to host.out in the work folder, and so do its browser's
# profile and temporary files, so that a host ended outright leaves nothing behind.
mkdir -p "$work/tmp"
host_display=""
start_host() {
  DISPLAY=$host_display WAYLAND_DISPLAY='' TMPDIR="$work/tmp" "${binary:?}" --config "$host_config" \
    "${host_options[@]}" "$@" >> "$work/host.out" 2>&1 &
  host=$!
}

# How many lines of the host's log hold a text; 0 also while the log does not exist yet.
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

# The Chromium processes that a host of this script started, running: each has the host's
# TMPDIR, or one in its profile folder, in its environment (the browser, its crash handlers)
# or its profile folder on its command line (the browser's helpers). The character class
# keeps grep from finding itself.
app_chromium() {
  local pid comm pattern="$work/tm[p]/"
  for pid in $( { grep -lzE -- "^TMPDIR=$work/tm[p](/|\$)" /proc/[0-9]*/environ
                  grep -lE -- "$pattern" /proc/[0-9]*/cmdline; } 2>/dev/null | cut -d/ -f3 | sort -u); do
    comm=$(cat "/proc/$pid/comm" 2>/dev/null) || continue
    [[ $comm == *chrom* ]] || continue
    [ "$(cut -d' ' -f3 "/proc/$pid/stat" 2>/dev/null)" != Z ] && echo "$pid $comm"
  done
  return 0
}

# The profile folders of the browsers that hosts of this script started, left over.
app_profiles() { find "$work/tmp" -maxdepth 1 -name 'quillfen-chromium-*'; }

# After a host has ended: within `seconds` (default 2; the browser's crash handlers end a
# moment after it), no Chromium process of it is left, and its profile folder is gone.
nothing_left() {
  local seconds=${1:-2} left
  for _ in $(seq 1 $((seconds * 10))); do
    [ -z "$(app_chromium)" ] && break
    sleep 0.1
  done
  left=$(app_chromium)
  [ -z "$left" ] || fail "Chromium processes left after the host ended: $left"
  left=$(app_profiles)
  [ -z "$left" ] || fail "profile folders left after the host ended: $left"
}

# Waits up to `seconds` for the host (the child in $host) to end, and fails with `why` when it
# does not; then takes its exit status into $code and forgets its pid.
host_ends() {
  local seconds=$1 why=$2
  for _ in $(seq 1 $((seconds * 10))); do kill -0 "$host" 2>/dev/null || break; sleep 0.1; done
  kill -0 "$host" 2>/dev/null && fail "$why"
  code=0
  wait "$host" || code=$?
  host=""
}

# Ctrl-C (or the given signal): the host must end within 30 s, with status 0, leaving nothing.
quit_host() {
  local code signal=${1:-INT}
  kill "-$signal" "$host"
  host_ends 30 "the host did not quit within 30 s of SIG$signal"
  [ "$code" -eq 0 ] || fail "the host exited with $code after SIG$signal"
  nothing_left
}

# A callback of the game page on the game scene's server; prints the answer.
game_callback() { curl -s --max-time 10 "http://127.0.0.1:13579/$1"; }

# The host's Chromium through the DevTools port that --devtools-port opened; see devtools.py.
devtools() { "$e2e_dir/devtools.py" "$chromium_log" "$@"; }
