#!/usr/bin/env python3
"""Reads the events that the analytics collector stand-in holds, on the standard library only.

  events.py COLLECTOR_URL list
      prints every held event, one a line: "track NAME", "screen NAME" or the event's type.
  events.py COLLECTOR_URL expect [--after N] [--nothing-between [--besides EVENT]...] EVENT...
      waits up to 60 s until the held events after sequence N contain the given ones in
      this order (others may come between them, unless told otherwise: then only the
      events named with --besides may); prints the sequence of the last one matched.
      EVENT is "track NAME" or "screen NAME", optionally followed by "{key=value|value}" with
      the properties that must hold one of the values (numbers and texts told apart: 400
      matches the number, "400" the text).
"""
import json
import re
import sys
import time
import urllib.request
from urllib.parse import urlparse

WAIT_SECONDS = 60


def held_events(base):
    if urlparse(base).hostname != "127.0.0.1":
        sys.exit("the collector must be on loopback")
    with urllib.request.urlopen(base.rstrip("/") + "/v1/events?limit=1000", timeout=10) as answer:
        return json.load(answer)["events"]


def describe(event):
    kind = event.get("type", "")
    if kind == "track":
        return f"track {event.get('event', '')}"
    if kind == "screen":
        return f"screen {event.get('name', '')}"
    return kind


def parse_expectation(text):
    found = re.fullmatch(r"(track|screen) ([^{]+?)(?:\{(.*)\})?", text)
    if not found:
        sys.exit(f"not an event: {text}")
    properties = {}
    for pair in filter(None, (found.group(3) or "").split(",")):
        key, _, values = pair.partition("=")
        properties[key] = [json.loads(v) for v in values.split("|")]
    return f"{found.group(1)} {found.group(2)}", properties


def matches(held, expectation):
    name, properties = expectation
    event = held["event"]
    if describe(event) != name:
        return False
    given = event.get("properties", {})
    return all(key in given and any(given[key] == v and type(given[key]) is type(v)
                                    for v in values)
               for key, values in properties.items())


def expect(base, after, wanted, nothing_between, besides):
    deadline = time.monotonic() + WAIT_SECONDS
    while True:
        held = [e for e in held_events(base) if e["sequence"] > after]
        position, last = 0, after
        for event in held:
            if position < len(wanted) and matches(event, wanted[position]):
                position += 1
                last = event["sequence"]
            elif nothing_between and position < len(wanted) and \
                    not any(matches(event, allowed) for allowed in besides):
                sys.exit(f"{describe(event['event'])} came before {wanted[position][0]}")
        if position == len(wanted):
            print(last)
            return
        if time.monotonic() > deadline:
            seen = "\n  ".join(f"{e['sequence']} {describe(e['event'])} "
                               f"{json.dumps(e['event'].get('properties', {}))}" for e in held)
            sys.exit(f"not seen in order, from the {position + 1}. on: "
                     f"{[w[0] for w in wanted[position:]]}\nheld after {after}:\n  {seen}")
        time.sleep(0.2)


def main():
    if len(sys.argv) < 3 or sys.argv[2] not in ("list", "expect"):
        sys.exit(__doc__)
    base, command, rest = sys.argv[1], sys.argv[2], sys.argv[3:]
    if command == "list":
        for event in held_events(base):
            print(describe(event["event"]))
        return
    after, nothing_between, besides = 0, False, []
    while rest[:1] in (["--after"], ["--nothing-between"], ["--besides"]):
        if rest[0] == "--nothing-between":
            nothing_between, rest = True, rest[1:]
        elif rest[0] == "--after":
            after, rest = int(rest[1]), rest[2:]
        else:
            besides, rest = besides + [parse_expectation(rest[1])], rest[2:]
    expect(base, after, [parse_expectation(e) for e in rest], nothing_between, besides)


if __name__ == "__main__":
    main()
