#!/usr/bin/env python3
"""Checks the structure of a picture tav-topology drew, by Graphviz or in its own SVG: its
appliances (nodes named after their device IDs), the ports each lists, its segments (nodes
"#segment-K") and their spokes, its links between two ports ("alpha:eth0--beta:eth0"),
and its legend. Exits 1 with what differs. segment_check.py checks the own SVG's geometry.

  svg_check.py FILE --appliances N [--segment SPOKES]... [--links N]
               [--ports DEVICE=PORT,PORT]... [--link DEVICE:PORT--DEVICE:PORT]...
"""

import argparse
import sys
import xml.etree.ElementTree as ET

SVG = "{http://www.w3.org/2000/svg}"


def read(path):
    """Graphviz's SVG (groups of class node and edge titled with their names), or the
    tool's own (groups of class box, port, hub, spoke and link with data-* names)."""
    nodes, edges = {}, []
    root = ET.parse(path).getroot()
    for g in root.iter(SVG + "g"):
        kind = (g.get("class") or "").split(" ")[0]
        title = g.find(SVG + "title")
        if title is None:
            continue
        if kind == "node":
            nodes[title.text] = [t.text or "" for t in g.iter(SVG + "text")]
        elif kind == "edge":
            edges.append(title.text)
        elif kind == "box":
            nodes[g.get("data-device")] = [p.get("data-port") for p in g.iter(SVG + "g") if p.get("class") == "port"]
        elif kind == "hub":
            nodes[f"#segment-{g.get('data-segment')}"] = []
        elif kind == "spoke":
            edges.append(f"{g.get('data-device')}:{g.get('data-port')}--#segment-{g.get('data-segment')}")
        elif kind == "link" and "missing" not in g.get("class") and "miswired" not in g.get("class"):
            edges.append(f"{g.get('data-a-device')}:{g.get('data-a-port')}--{g.get('data-b-device')}:{g.get('data-b-port')}")
    if any(t.get("class") == "legend" for t in root.iter(SVG + "text")):
        nodes["#legend"] = []
    return nodes, edges


def unordered(edge):
    return "--".join(sorted(edge.split("--")))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("svg")
    parser.add_argument("--appliances", type=int, required=True)
    parser.add_argument("--segment", type=int, action="append", default=[], help="a segment's spokes")
    parser.add_argument("--links", type=int, help="links between two ports")
    parser.add_argument("--ports", action="append", default=[])
    parser.add_argument("--link", action="append", default=[])
    args = parser.parse_args()
    nodes, edges = read(args.svg)
    faults = []
    appliances = {name: texts for name, texts in nodes.items() if not name.startswith("#")}
    if len(appliances) != args.appliances:
        faults.append(f"{len(appliances)} appliances, not {args.appliances}")
    if "#legend" not in nodes:
        faults.append("no legend")
    segments = [name for name in nodes if name.startswith("#segment-")]
    spokes = sorted((sum(1 for e in edges if e.endswith("--" + s)) for s in segments), reverse=True)
    if spokes != sorted(args.segment, reverse=True):
        faults.append(f"segments with {spokes} spokes, not {args.segment}")
    for e in edges:
        end = e.split("--")[0]
        if end.rpartition(":")[0] not in appliances:
            faults.append(f"the edge {e} starts at no appliance's port")
    links = {unordered(e) for e in edges if "#segment-" not in e}
    if args.links is not None and len(links) != args.links:
        faults.append(f"{len(links)} links, not {args.links}")
    for entry in args.ports:
        device, _, ports = entry.partition("=")
        texts = appliances.get(device, [])
        if not all(p in texts for p in ports.split(",")):
            faults.append(f"{device} lists {texts}, not all of {ports}")
    for want in args.link:
        if unordered(want) not in links:
            faults.append(f"no link {want}")
    if faults:
        print(f"{args.svg}: " + "; ".join(faults[:10]), file=sys.stderr)
        return 1
    print(f"{args.svg}: {len(appliances)} appliances, segments of {spokes} ports, {len(links)} links")
    return 0


if __name__ == "__main__":
    sys.exit(main())
