#!/usr/bin/env bash
# The game server side by side with nginx on the same game-shaped files, in one run, the
# servers taking turns so that a busy machine weighs on all of them alike.
#
#   nginx-16k    nginx, one worker, sendfile off, one 16 KiB output buffer, files from a folder
#   nginx-sf     nginx, one worker, sendfile on
#   qf-stored    quillfen --start-scene Game, the files in an app package, stored
#   qf-deflated  the same, the package compressed (zip -6)
#
# Per server and round: wrk on index.html (2 KB), img/sprite_100k.png and audio/music_3m.ogg,
# one connection (-t1 -c1) and eight (-t2 -c8), DUR seconds each; in the first round also
# the 50 MB file by curl (DL times) and the page with its 46 files in headless Chromium (PL
# times), a quillfen server's runs alternating with runs against nginx-16k, and for quillfen
# 20 calls of /gamecompleted. Each cell also gives the serving process's CPU time per answer;
# each quillfen 3 MB cell is paired with an nginx-16k cell run just before it. Each quillfen
# download is paired with one from nginx-16k and one
# from copy-16k, a bare server that only copies the file through one 16 KiB buffer. After all
# rounds: quillfen's peak RSS and idle CPU, and the copy floor (a file through one 16 KiB
# buffer into a loopback socket, read by a thread of the same program). Then the table, with
# ratios to nginx-16k.
#
# Usage: bench/http_server/vs_nginx.sh   (after a build; make bench runs it)
#   QF_BIN (build/default/src/host/quillfen)  DUR=3 ROUNDS=3 DL=5 PL=5
#   QF_BASE: another quillfen binary (an earlier build, say), run as qf-base on the stored
#   package in the same rounds, so that a change is measured before and after in one run.
#   Runs in a network namespace of its own when it can, so port 13579 is its own.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
if [[ -z ${QF_NETNS:-} ]] && unshare -n true 2>/dev/null; then
  exec env QF_NETNS=1 unshare -n bash -c 'ip link set lo up && exec "$0" "$@"' "$0" "$@"
fi
qf=$(readlink -f "${QF_BIN:-$root/build/default/src/host/quillfen}")
base=${QF_BASE:+$(readlink -f "$QF_BASE")}
[[ -z $base || -x $base ]] || { echo "no quillfen at $base (QF_BASE)" >&2; exit 1; }
floor=$root/build/default/bench/http_server/http_copy_floor
[[ -x $qf ]] || { echo "no quillfen at $qf: build first (make build)" >&2; exit 1; }
for tool in nginx wrk curl zip python3; do
  command -v "$tool" >/dev/null || { echo "needs $tool (scripts/install-deps)" >&2; exit 1; }
done
DUR=${DUR:-3} ROUNDS=${ROUNDS:-3} DL=${DL:-5} PL=${PL:-5}
work=$(mktemp -d /tmp/quillfen-vs-nginx.XXXXXX)
chmod 755 "$work"  # the nginx worker reads the files as its own user
pids=() qf_pid=
finish() {
  set +e
  [[ -n $qf_pid ]] && kill -INT "$qf_pid" && wait "$qf_pid"
  for pid in "${pids[@]}"; do kill "$pid"; done
  wait
  [[ -n ${KEEP:-} ]] || rm -rf "$work"
}
trap finish EXIT

files=$work/files
python3 "$here/make_fixture.py" "$files"
mkdir -p "$work/pkg/assets" && cp -r "$files/." "$work/pkg/assets/"
(cd "$work/pkg" && zip -q -0 -r "$work/stored.zip" assets && zip -q -6 -r "$work/deflated.zip" assets)

start_nginx() {  # port, extra directives
  mkdir -p "$work/nginx-$1"
  cat >"$work/nginx-$1/nginx.conf" <<CONF
worker_processes 1; daemon off; pid $work/nginx-$1/pid; error_log $work/nginx-$1/error.log warn;
events { worker_connections 1024; }
http {
  access_log off; keepalive_requests 100000000; $2
  client_body_temp_path $work/nginx-$1/t1; proxy_temp_path $work/nginx-$1/t2;
  fastcgi_temp_path $work/nginx-$1/t3; uwsgi_temp_path $work/nginx-$1/t4; scgi_temp_path $work/nginx-$1/t5;
  types { text/html html; text/css css; application/javascript js; image/png png; audio/ogg ogg; }
  server { listen 127.0.0.1:$1; root $files; }
}
CONF
  nginx -p "$work/nginx-$1/" -e "$work/nginx-$1/error.log" -c "$work/nginx-$1/nginx.conf" </dev/null &
  pids+=($!)
}
wait_up() {
  for _ in $(seq 100); do curl -fso /dev/null "http://127.0.0.1:$1/index.html" && return; sleep 0.1; done
  echo "nothing answers on port $1" >&2
  exit 1
}
declare -A port=([nginx-16k]=18481 [nginx-sf]=18482 [qf-stored]=13579 [qf-deflated]=13579
  [qf-base]=13579 [copy-16k]=18483)
declare -A package=([qf-stored]=$work/stored.zip [qf-deflated]=$work/deflated.zip
  [qf-base]=$work/stored.zip)
servers=(nginx-16k nginx-sf qf-stored qf-deflated)
[[ -n $base ]] && servers+=(qf-base)
declare -A peak idle
start_nginx 18481 "sendfile off; output_buffers 1 16k;"
start_nginx 18482 "sendfile on;"
wait_up 18481
wait_up 18482
# A bare server that only copies the 50 MB file through one 16 KiB buffer: the floor of a
# download with curl as the client.
if [[ -x $floor ]]; then
  "$floor" serve 18483 "$files/data/big_50m.bin" &
  pids+=($!)
  wait_up 18483
fi

start_qf() {  # server
  local binary=$qf
  [[ $1 == qf-base ]] && binary=$base
  (cd "$work" && exec "$binary" --start-scene Game --package "${package[$1]}" --data-dir "$work/data") \
    >"$work/quillfen.out" 2>&1 &
  qf_pid=$!
  wait_up 13579
}
stop_qf() {  # server name
  # CPU time over two idle seconds, as a share of one core; then the peak resident set.
  local before after
  before=$(awk '{print $14 + $15}' "/proc/$qf_pid/stat")
  sleep 2
  after=$(awk '{print $14 + $15}' "/proc/$qf_pid/stat")
  idle[$1]=$(awk -v b="$before" -v a="$after" -v hz="$(getconf CLK_TCK)" \
    'BEGIN { printf "%.1f%%", (a - b) / hz / 2 * 100 }')
  peak[$1]=$(awk '/VmHWM/ {print $2 " " $3}' "/proc/$qf_pid/status")
  kill -INT "$qf_pid"
  wait "$qf_pid" || true
  qf_pid=
}

# The process that serves a server's answers: nginx's one worker, or quillfen itself.
serving_pid() {  # server
  case $1 in
    qf-*) echo "$qf_pid" ;;
    *) pgrep -P "$(cat "$work/nginx-${port[$1]}/pid")" | head -1 ;;
  esac
}
cpu_ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }
cell() {  # server, threads, connections, file[, the server this cell is paired with]
  # Besides the rate, the server's CPU time per answer: it varies far less than the rate
  # from one start to the next on a shared machine.
  local out pid before after
  pid=$(serving_pid "$1")
  before=$(cpu_ticks "$pid")
  out=$(wrk -t"$2" -c"$3" -d"${DUR}s" "http://127.0.0.1:${port[$1]}/$4")
  after=$(cpu_ticks "$pid")
  echo "CELL server=$1 c=$3 file=$4 pair=${5:-$1} rps=$(awk '/Requests\/sec/ {print $2}' <<<"$out")" \
    "cpu_us=$(awk -v b="$before" -v a="$after" -v hz="$(getconf CLK_TCK)" \
      '/ requests in / { if ($1 > 0) printf "%.1f", (a - b) / hz * 1e6 / $1 }' <<<"$out")"
}
fetch_big() {  # server, run, the server this download is paired with
  curl -s -o /dev/null -w "DL server=$1 run=$2 pair=$3 s=%{time_total} bytes=%{size_download}\n" \
    "http://127.0.0.1:${port[$1]}/data/big_50m.bin"
}
download() {  # server
  for run in $(seq "$DL"); do
    if [[ $1 == qf-* ]]; then
      fetch_big nginx-16k "$run" "$1"
      [[ -x $floor ]] && fetch_big copy-16k "$run" "$1"
    fi
    fetch_big "$1" "$run" "$1"
  done
}
controller_calls() {  # server: the page's call into the app, answered once the main thread ran it
  for run in $(seq 20); do
    curl -s -o /dev/null -w "CALL server=$1 run=$run s=%{time_total} status=%{http_code}\n" \
      "http://127.0.0.1:${port[$1]}/gamecompleted"
  done
}
load_once() {  # server, run, the server this load is paired with
  local profile title
  profile=$(mktemp -d "$work/profile.XXXXXX")
  title=$(timeout 60 chromium --headless --disable-gpu --no-sandbox --no-first-run \
    --disable-background-networking --disable-component-update --disable-sync \
    --user-data-dir="$profile" --dump-dom "http://127.0.0.1:${port[$1]}/index.html" 2>/dev/null |
    grep -o '<title>[^<]*</title>' | sed 's/<[^>]*>//g' || true)
  echo "PAGELOAD server=$1 run=$2 pair=$3 title=\"$title\""
  rm -rf "$profile"
}
# Loads of a quillfen server alternate with loads from nginx-16k, so that both meet the same
# moment of a busy machine; the ratio is taken within each pair of series.
page_load() {  # server
  command -v chromium >/dev/null || return 0
  for run in $(seq "$PL"); do
    if [[ $1 == qf-* ]]; then load_once nginx-16k "$run" "$1"; fi
    load_once "$1" "$run" "$1"
  done
}

{
  echo "HOST cores=$(nproc) load=\"$(cut -d' ' -f1-3 /proc/loadavg)\" at=$(date -u +%FT%TZ)"
  for round in $(seq "$ROUNDS"); do
    for server in "${servers[@]}"; do
      [[ $server == qf-* ]] && start_qf "$server"
      for file in index.html img/sprite_100k.png audio/music_3m.ogg; do
        for conns in 1 8; do
          threads=$((conns == 1 ? 1 : 2))
          # The 3 MB cells vary most with the moment: each quillfen cell has an nginx-16k
          # cell right before it, and the ratio is also taken within these pairs.
          if [[ $server == qf-* && $file == audio/music_3m.ogg ]]; then
            cell nginx-16k "$threads" "$conns" "$file" "$server"
          fi
          cell "$server" "$threads" "$conns" "$file"
        done
      done
      if [[ $round == 1 ]]; then
        download "$server"
        page_load "$server"
        [[ $server == qf-* ]] && controller_calls "$server"
      fi
      [[ $server == qf-* ]] && stop_qf "$server"
    done
  done
  for server in "${servers[@]:2}"; do
    echo "PEAK server=$server rss=\"${peak[$server]}\" idle_cpu=${idle[$server]}"
  done
  [[ -x $floor ]] && "$floor" "$files/data/big_50m.bin" $((1 << 30)) 3
  echo "HOST load_after=\"$(cut -d' ' -f1-3 /proc/loadavg)\""
} | tee "$work/raw.txt"
echo
python3 "$here/summarize.py" "$work/raw.txt"
