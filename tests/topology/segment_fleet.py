#!/usr/bin/env python3
"""Writes the `tavctl neighbours --json` outputs of made-up appliances on shared segments
(bridges), one file per appliance (DIR/node-I.json), in the form tavctl prints them.

  segment_fleet.py DIR --segment 1-250:eth0 [--segment 31-50:eth1,51-70:eth0]...
                   [--link node-1:eth1,node-2:eth1]... [--one-sided node-3:eth1,node-4:eth1]...
                   [--mesh 1-5:eth2] [--unheard node-1:eth2,node-2:eth2] [--unscraped 69,70]

Each segment's ports all hear each other; a link's two ports hear each other; a one-sided
link's first port hears the second only; a mesh's ports all hear each other but the
--unheard pairs (a near-segment that is links); --unscraped appliances write no file
(their neighbours hear them, they report nothing).
"""

import argparse
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.realpath(__file__)))
from fabric_fleet import neighbour, write_outputs  # noqa: E402


def span(text):
    """1-250:eth0 -> [("node-1", "eth0"), ...]"""
    ends = []
    for part in text.split(","):
        numbers, _, port = part.partition(":")
        first, _, last = numbers.partition("-")
        ends += [(f"node-{i}", port) for i in range(int(first), int(last or first) + 1)]
    return ends


def end(text):
    device, _, port = text.rpartition(":")
    return device, port


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("dir")
    parser.add_argument("--segment", action="append", default=[])
    parser.add_argument("--link", action="append", default=[])
    parser.add_argument("--one-sided", action="append", default=[])
    parser.add_argument("--mesh", action="append", default=[])
    parser.add_argument("--unheard", action="append", default=[])
    parser.add_argument("--unscraped", default="")
    args = parser.parse_args()
    heard = {}  # local end -> remote ends it hears

    def hears(a, b):
        heard.setdefault(a, []).append(b)

    for text in args.segment:
        members = span(text)
        for a in members:
            for b in members:
                if a != b:
                    hears(a, b)
    unheard = {frozenset(end(e) for e in pair.split(",")) for pair in args.unheard}
    for text in args.mesh:
        members = span(text)
        for a in members:
            for b in members:
                if a != b and frozenset([a, b]) not in unheard:
                    hears(a, b)
    for pair in args.link:
        a, b = (end(e) for e in pair.split(","))
        hears(a, b)
        hears(b, a)
    for pair in args.one_sided:
        a, b = (end(e) for e in pair.split(","))
        hears(a, b)
    gone = {f"node-{i}" for i in args.unscraped.split(",") if i}
    number = {}
    files, interfaces = {}, {}
    for (device, port), remotes in sorted(heard.items()):
        files.setdefault(device, [])
        ifindex = interfaces.setdefault(device, {}).setdefault(port, 2 + len(interfaces[device]))
        for other, other_port in remotes:
            index = number.setdefault(other, len(number) + 1)
            files[device].append(neighbour(port, ifindex, other, other_port, index))
    os.makedirs(args.dir, exist_ok=True)
    write_outputs(args.dir, {device: rows for device, rows in files.items() if device not in gone})
    return 0


if __name__ == "__main__":
    raise SystemExit(main())
