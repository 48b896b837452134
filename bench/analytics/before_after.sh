#!/usr/bin/env bash
# The analytics benchmark of this tree beside the same benchmark built on an earlier revision
# (main by default), in one run: Track's median and 99th percentile through the facade and on
# the client alone, and the disk and memory peaks of 12,000 events of 30 KB with no service.
# The revision is exported with git archive and built in build/before-after/ with this tree's
# benchmark file, so both sides take the same measurements; the sides take turns, so that a
# busy machine weighs on both alike. Each run is a process of its own.
#
# Usage: bench/analytics/before_after.sh [REVISION]   (after a build of this tree)
#   ROUNDS=2   Runs in a network namespace of its own when it can.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
if [[ -z ${QF_NETNS:-} ]] && unshare -n true 2>/dev/null; then
  exec env QF_NETNS=1 unshare -n bash -c 'ip link set lo up && exec "$0" "$@"' "$0" "$@"
fi
cd "$root"
revision="${1:-main}"
rounds="${ROUNDS:-2}"
out="build/before-after"
src="$out/src" build="$out/build"

rm -rf "$src"
mkdir -p "$src"
git archive "$revision" | tar -x -C "$src"
cp bench/analytics/analytics_bench.cpp "$src/bench/analytics/"
echo "building the analytics benchmark of $revision ($(git rev-parse --short "$revision")) in $build"
cmake -S "$src" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >"$out/cmake.log"
cmake --build "$build" --target analytics_bench quillfen-devservices >"$out/build.log"
cmake --build build/default --target analytics_bench quillfen-devservices >/dev/null

declare -A binary=([before]="$build/bench/analytics/analytics_bench"
                   [after]="build/default/bench/analytics/analytics_bench")
for round in $(seq 1 "$rounds"); do
  for side in before after; do
    for filter in Track CollectorDown; do
      echo "round $round: $side, $filter" >&2
      "${binary[$side]}" --benchmark_filter="$filter" --benchmark_format=json \
        >"$out/$side-$filter-$round.json" 2>/dev/null
    done
  done
done

python3 - "$out" "$rounds" "$revision" <<'EOF'
import json, sys
out, rounds, revision = sys.argv[1], int(sys.argv[2]), sys.argv[3]
rows = {}
for side in ("before", "after"):
    for filter in ("Track", "CollectorDown"):
        for round in range(1, rounds + 1):
            for b in json.load(open(f"{out}/{side}-{filter}-{round}.json"))["benchmarks"]:
                for counter in ("p50_us", "p99_us", "disk_peak_MB", "rss_peak_MiB"):
                    if counter in b:
                        rows.setdefault((b["name"].split("/iterations")[0], counter), {}).setdefault(side, []).append(
                            b[counter])
print(f"\n{'benchmark':32} {'figure':13} {revision + ' (before)':>18} {'this tree (after)':>18}")
for (name, counter), sides in rows.items():
    cell = lambda side: " / ".join(f"{v:.1f}" for v in sides.get(side, [])) or "-"
    print(f"{name:32} {counter:13} {cell('before'):>18} {cell('after'):>18}")
print("\none figure per round; p50/p99 in microseconds per Track call")
EOF
