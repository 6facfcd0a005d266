#!/usr/bin/env python3
"""Checks the structure of a segment picture tav-topology drew (its own SVG: groups of class
box, port, hub, spoke and link, each with a <title> and data-* names): no two boxes
overlap, each port's cell lies in its box, every spoke runs from its member's port to a rail
of its segment's hub, every link's line from one named port to the other, no line, rail
or trunk passes through a box (a line may touch the box at the port it ends at), and no
line runs along another (but two links from one port). Exits 1 with what differs.

  segment_check.py FILE [--segment SPOKES]... [--links N] [--one-sided N] [--link A:P--B:Q]...
                   [--max-width POINTS]
"""

import argparse
import os
import sys
import xml.etree.ElementTree as ET

sys.path.insert(0, os.path.dirname(os.path.realpath(__file__)))
from fabric_check import NEAR, SVG, Index, check_overlaps, check_ports, rect_of, titled  # noqa: E402


def points_of(polyline):
    return [tuple(float(v) for v in pair.split(",")) for pair in polyline.get("points").split()]


def ends_of_line(line):
    return (float(line.get("x1")), float(line.get("y1"))), (float(line.get("x2")), float(line.get("y2")))


def read(path):
    boxes, ports, hubs, spokes, links, faults = [], {}, {}, [], [], []
    for kinds, g, title in titled(path, ("box", "port", "hub", "spoke", "link"), faults):
        if kinds[0] == "box":
            frame = next(r for r in g.iter(SVG + "rect") if r.get("class") == "frame")
            boxes.append({"device": g.get("data-device"), "rect": rect_of(frame)})
        elif kinds[0] == "port":
            ports[(g.get("data-device"), g.get("data-port"))] = {
                "side": g.get("data-side"), "rect": rect_of(g.find(SVG + "rect")), "title": title.text}
        elif kinds[0] == "hub":
            rails = [ends_of_line(line) for line in g.iter(SVG + "line") if line.get("class") == "rail"]
            trunk = next(r for r in g.iter(SVG + "rect") if r.get("class") == "trunk")
            hubs[g.get("data-segment")] = {"rails": rails, "trunk": rect_of(trunk), "title": title.text}
        elif kinds[0] == "spoke":
            spokes.append({"end": (g.get("data-device"), g.get("data-port")), "segment": g.get("data-segment"),
                           "line": ends_of_line(g.find(SVG + "line")), "title": title.text})
        else:
            line = [p for p in g.iter(SVG + "polyline") if p.get("class") != "halo"][0]
            links.append({"a": (g.get("data-a-device"), g.get("data-a-port")),
                          "b": (g.get("data-b-device"), g.get("data-b-port")),
                          "status": kinds[1] if len(kinds) > 1 else None, "title": title.text,
                          "points": points_of(line), "dashed": line.get("stroke-dasharray") is not None})
    return boxes, ports, hubs, spokes, links, faults


def at_port(point, port):
    """Whether POINT lies on the outer side of PORT's cell."""
    x, y, w, h = port["rect"]
    edge = y if port["side"] == "up" else y + h
    return abs(point[1] - edge) < NEAR and x - NEAR <= point[0] <= x + w + NEAR


def check_spokes(ports, hubs, spokes, faults):
    for spoke in spokes:
        start, end = spoke["line"]
        port = ports.get(spoke["end"])
        if port is None:
            faults.append(f"{spoke['title']}: no port {spoke['end']}")
        elif not at_port(start, port):
            faults.append(f"{spoke['title']}: starts at {start}, not at {spoke['end']}'s cell")
        hub = hubs.get(spoke["segment"])
        if hub is None:
            faults.append(f"{spoke['title']}: no segment {spoke['segment']}")
        elif not any(abs(end[1] - a[1]) < NEAR and min(a[0], b[0]) - NEAR <= end[0] <= max(a[0], b[0]) + NEAR
                     for a, b in hub["rails"]):
            faults.append(f"{spoke['title']}: ends at {end}, on no rail of segment {spoke['segment']}")


def check_links(ports, links, faults):
    for link in links:
        for end, point in (("a", link["points"][0]), ("b", link["points"][-1])):
            port = ports.get(link[end])
            if port is None:
                faults.append(f"{link['title']}: no port {link[end]}")
            elif not at_port(point, port):
                faults.append(f"{link['title']}: ends at {point}, not at {link[end]}'s cell")


def check_crossings(boxes, hubs, spokes, links, faults):
    index = Index(boxes)
    lines = [(s["title"], [s["line"]]) for s in spokes]
    lines += [(link["title"], list(zip(link["points"], link["points"][1:]))) for link in links]
    lines += [(f"segment {k}'s rails", hub["rails"]) for k, hub in hubs.items()]
    for title, parts in lines:
        hit = sorted({device for p, q in parts for device in index.through(p, q)})
        if hit:
            faults.append(f"{title}: passes through {', '.join(hit[:5])}")
    for k, hub in hubs.items():
        hit = sorted(index.under(hub["trunk"]))
        if hit:
            faults.append(f"segment {k}'s trunk lies over {', '.join(hit[:5])}")


def pieces(spokes, links, hubs):
    """Every straight piece of a line: (horizontal?, its fixed coordinate, from, to, kind,
    what it is, the ports it ends at)."""
    found = []

    def add(p, q, kind, what, ports):
        if abs(p[1] - q[1]) < NEAR:
            found.append((True, round(p[1], 1), min(p[0], q[0]), max(p[0], q[0]), kind, what, ports))
        elif abs(p[0] - q[0]) < NEAR:
            found.append((False, round(p[0], 1), min(p[1], q[1]), max(p[1], q[1]), kind, what, ports))

    for s in spokes:
        add(*s["line"], "spoke", s["title"], {s["end"]})
    for link in links:
        for p, q in zip(link["points"], link["points"][1:]):
            add(p, q, "link", link["title"], {link["a"], link["b"]})
    for k, hub in hubs.items():
        for p, q in hub["rails"]:
            add(p, q, "rail", f"segment {k}'s rail", set())
    return found


def check_hidden(spokes, links, hubs, faults):
    """No line runs along another, where it could not be told from it; but two links from
    one port leave it together."""
    lines = {}
    for piece in pieces(spokes, links, hubs):
        lines.setdefault(piece[:2], []).append(piece)
    for along in lines.values():
        along.sort(key=lambda p: p[2])
        for i, p in enumerate(along):
            for q in along[i + 1:]:
                if q[2] >= p[3] - 1:
                    break
                if p[5] != q[5] and not (p[4] == q[4] == "link" and p[6] & q[6]):
                    faults.append(f"{p[5]} runs along {q[5]}")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("svg")
    parser.add_argument("--segment", type=int, action="append", default=[], help="a segment's spokes")
    parser.add_argument("--links", type=int, help="lines between two ports")
    parser.add_argument("--one-sided", type=int, help="lines dashed as heard from one end only")
    parser.add_argument("--link", action="append", default=[], help="A:P--B:Q")
    parser.add_argument("--max-width", type=float, help="the widest the picture may be (a screen's width)")
    args = parser.parse_args()
    boxes, ports, hubs, spokes, links, faults = read(args.svg)
    check_overlaps(boxes, faults)
    check_ports(boxes, ports, faults)
    check_spokes(ports, hubs, spokes, faults)
    check_links(ports, links, faults)
    check_crossings(boxes, hubs, spokes, links, faults)
    check_hidden(spokes, links, hubs, faults)
    width = float(ET.parse(args.svg).getroot().get("width"))
    if args.max_width is not None and width > args.max_width:
        faults.append(f"{width:.0f} points wide, wider than {args.max_width:.0f}")
    counts = sorted((sum(1 for s in spokes if s["segment"] == k) for k in hubs), reverse=True)
    if args.segment and counts != sorted(args.segment, reverse=True):
        faults.append(f"segments with {counts} spokes, not {args.segment}")
    if args.links is not None and len(links) != args.links:
        faults.append(f"{len(links)} links, not {args.links}")
    dashed = sum(1 for link in links if link["dashed"] and not link["status"])
    if args.one_sided is not None and dashed != args.one_sided:
        faults.append(f"{dashed} links dashed, not {args.one_sided}")
    drawn = {frozenset([f"{l['a'][0]}:{l['a'][1]}", f"{l['b'][0]}:{l['b'][1]}"]) for l in links}
    for want in args.link:
        if frozenset(want.split("--")) not in drawn:
            faults.append(f"no line for {want}")
    if faults:
        print(f"{args.svg}: " + "; ".join(faults[:10]) + (f" (and {len(faults) - 10} more)" if len(faults) > 10 else ""),
              file=sys.stderr)
        return 1
    print(f"{args.svg}: {width:.0f} points wide, {len(boxes)} boxes, segments of {counts} spokes, {len(links)} links ({dashed} dashed), "
          "no overlaps, no line through a box")
    return 0


if __name__ == "__main__":
    sys.exit(main())
