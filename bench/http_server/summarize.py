#!/usr/bin/env python3
"""Turns the raw lines of vs_nginx.sh into a table: the median of each cell, and each
server's figure as a share of nginx-16k's."""
import re
import statistics
import sys
from collections import defaultdict

cells = defaultdict(list)
paired = defaultdict(list)  # (file, conns, quillfen server) -> nginx-16k rates run beside it
cpu = defaultdict(list)
downloads = defaultdict(list)
loads = defaultdict(list)
calls = defaultdict(list)
rest = []
for line in open(sys.argv[1]):
    fields = dict(re.findall(r'(\w+)=("[^"]*"|\S+)', line))
    kind = line.split(" ", 1)[0]
    if kind == "CELL" and fields.get("rps") and fields.get("pair", fields["server"]) != fields["server"]:
        paired[(fields["file"], int(fields["c"]), fields["pair"])].append(float(fields["rps"]))
    elif kind == "CELL" and fields.get("rps"):
        cells[(fields["file"], int(fields["c"]), fields["server"])].append(float(fields["rps"]))
        if fields.get("cpu_us"):
            cpu[(fields["file"], int(fields["c"]), fields["server"])].append(float(fields["cpu_us"]))
    elif kind == "DL":
        downloads[(fields["server"], fields.get("pair", fields["server"]))].append(float(fields["s"]))
    elif kind == "CALL" and fields.get("status") == "200":
        calls[fields["server"]].append(float(fields["s"]))
    elif kind == "PAGELOAD":
        found = re.search(r"t=(\d+)ms", fields.get("title", ""))
        if found:
            loads[(fields["server"], fields.get("pair", fields["server"]))].append(int(found.group(1)))
    elif kind in ("PEAK", "COPYFLOOR", "HOST"):
        rest.append(line.strip())

anchor = "nginx-16k"
servers = [anchor] + sorted({key[2] for key in cells} - {anchor})
others = [s for s in servers if s != anchor]


def table(values, unit, digits, higher_is_better):
    """One row per cell: each server's median, then each server against the anchor, as a
    ratio that is above 1 when the server does better."""
    print("| file | conns | " + " | ".join(f"{s} {unit}" for s in servers) + " | "
          + " | ".join(f"{s} / {anchor}" if higher_is_better else f"{anchor} / {s}" for s in others)
          + " |")
    print("|---|---|" + "---|" * (len(servers) + len(others)))
    for file, conns in sorted({(k[0], k[1]) for k in values}):
        median = {s: statistics.median(values[(file, conns, s)])
                  for s in servers if values[(file, conns, s)]}
        base = median.get(anchor)
        ratios = [f"{(median[s] / base if higher_is_better else base / median[s]):.2f}"
                  if base and median.get(s) else "-" for s in others]
        print(f"| {file} | {conns} | " + " | ".join(f"{median.get(s, 0):,.{digits}f}" for s in servers)
              + " | " + " | ".join(ratios) + " |")


table(cells, "req/s", 0, higher_is_better=True)
if paired:
    print()
    print("Paired cells, each quillfen cell with the nginx-16k cell run just before it:")
    for (file, conns, server), beside in sorted(paired.items()):
        own = cells.get((file, conns, server))
        if own:
            print(f"  {file} x{conns}, {server}: {statistics.median(own):,.0f} req/s, "
                  f"{anchor} beside it {statistics.median(beside):,.0f} req/s, "
                  f"ratio {statistics.median(own) / statistics.median(beside):.2f}")
if cpu:
    print()
    table(cpu, "CPU µs/answer", 1, higher_is_better=False)
floor = next((float(m.group(1)) for line in rest if (m := re.search(r"COPYFLOOR GBps=([\d.]+)", line))), None)
print()
for s in servers:
    own = downloads.get((s, s))
    if not own:
        continue
    seconds = statistics.median(own)
    rate = 52428800 / seconds / 1e9
    share = f", {rate / floor:.2f} of the copy floor" if floor else ""
    paired = downloads.get((anchor, s))
    if paired and s != anchor:
        share += f"; {anchor} beside it: {52428800 / statistics.median(paired) / 1e9:.2f} GB/s"
    bare = downloads.get(("copy-16k", s))
    if bare:
        bare_rate = 52428800 / statistics.median(bare) / 1e9
        share += f"; copy-16k beside it: {bare_rate:.2f} GB/s, ratio {rate / bare_rate:.2f}"
    print(f"50 MB download, {s}: {seconds * 1000:.0f} ms, {rate:.2f} GB/s{share}")
for s in servers:
    own = loads.get((s, s))
    if not own:
        continue
    median = statistics.median(own)
    paired = loads.get((anchor, s))
    share = ""
    if paired and s != anchor:
        share = f"; {anchor} beside it: {statistics.median(paired)} ms, ratio {median / statistics.median(paired):.2f}"
    print(f"page load, {s}: {median} ms (median of {len(own)}){share}")
for s in servers:
    if calls[s]:
        print(f"controller call /gamecompleted, {s}: {statistics.median(calls[s]) * 1000:.2f} ms "
              f"(median of {len(calls[s])}; a frame is 16.7 ms)")
print("\n".join(rest))
