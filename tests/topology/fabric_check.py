#!/usr/bin/env python3
"""Checks the structure of a fabric picture tav-topology drew (its own SVG: groups of class
box, port, link, each with a <title> and data-* names): every tier's boxes in one band, the
bands in order top to bottom, no two boxes overlapping, each port's cell inside its box
and on the side facing the tier its link joins, the ports of a side in natural order, every
link's line ending at the two ports its names say and passing through no box, and the
plan's differences marked. Exits 1 with what differs.

  fabric_check.py FILE [SHEET]... [--tier COUNT]... [--links N] [--all-links N]
                  [--mark STATUS=A:P -- B:Q]... [--marks N] [--title-has TEXT]...

The expectations but --all-links apply to the first file; the structure is checked in all.
"""

import argparse
import re
import sys
import xml.etree.ElementTree as ET

SVG = "{http://www.w3.org/2000/svg}"


def natural(text):
    return [int(part) if part.isdigit() else part for part in re.split(r"(\d+)", text)]


def rect_of(element):
    return tuple(float(element.get(k)) for k in ("x", "y", "width", "height"))


def titled(path, names, faults):
    """(classes, group, title) of each group whose first class is one of NAMES; a fault for
    each without a title."""
    for g in ET.parse(path).getroot().iter(SVG + "g"):
        kinds = (g.get("class") or "").split()
        if not kinds or kinds[0] not in names:
            continue
        title = g.find(SVG + "title")
        if title is None or not (title.text or "").strip():
            faults.append(f"a {kinds[0]} without a title: {g.attrib}")
            continue
        yield kinds, g, title


def read(path):
    boxes, ports, links, faults = [], {}, [], []
    for kinds, g, title in titled(path, ("box", "port", "link"), faults):
        if kinds[0] == "box":
            frame = next(r for r in g.iter(SVG + "rect") if r.get("class") == "frame")
            boxes.append({"device": g.get("data-device"), "tier": g.get("data-tier"), "rect": rect_of(frame),
                          "group": "group" in kinds})
        elif kinds[0] == "port":
            ports[(g.get("data-device"), g.get("data-port"))] = {
                "side": g.get("data-side"), "rect": rect_of(g.find(SVG + "rect")), "title": title.text}
        else:
            line = g.find(SVG + "line")
            links.append({"a": (g.get("data-a-device"), g.get("data-a-port")),
                          "b": (g.get("data-b-device"), g.get("data-b-port")),
                          "status": kinds[1] if len(kinds) > 1 else None, "title": title.text,
                          "from": (float(line.get("x1")), float(line.get("y1"))),
                          "to": (float(line.get("x2")), float(line.get("y2")))})
    return boxes, ports, links, faults


def overlaps(r, s):
    return r[0] < s[0] + s[2] and s[0] < r[0] + r[2] and r[1] < s[1] + s[3] and s[1] < r[1] + r[3]


def inside(inner, outer):
    return (inner[0] >= outer[0] - 0.2 and inner[1] >= outer[1] - 0.2 and inner[0] + inner[2] <= outer[0] + outer[2] + 0.2
            and inner[1] + inner[3] <= outer[1] + outer[3] + 0.2)


def on_outer_side(point, port):
    x, y, w, h = port["rect"]
    edge = y if port["side"] == "up" else y + h
    return abs(point[0] - (x + w / 2)) < 0.2 and abs(point[1] - edge) < 0.2


CELL = 200.0  # the spatial index's cell, in points
NEAR = 0.2


def crosses(p, q, rect):
    """Whether the segment P-Q passes through the inside of RECT (Liang-Barsky clipping)."""
    x, y, w, h = rect[0] + NEAR, rect[1] + NEAR, rect[2] - 2 * NEAR, rect[3] - 2 * NEAR
    dx, dy = q[0] - p[0], q[1] - p[1]
    low, high = 0.0, 1.0
    for step, room in ((-dx, p[0] - x), (dx, x + w - p[0]), (-dy, p[1] - y), (dy, y + h - p[1])):
        if step == 0:
            if room <= 0:
                return False
            continue
        t = room / step
        if step < 0:
            low = max(low, t)
        else:
            high = min(high, t)
        if low >= high:
            return False
    return True


class Index:
    """The boxes by the cells of a grid they cover, so that a line is held against the boxes
    near it only."""

    def __init__(self, boxes):
        self.cells = {}
        for b in boxes:
            for cell in self.covered(b["rect"][:2], (b["rect"][0] + b["rect"][2], b["rect"][1] + b["rect"][3])):
                self.cells.setdefault(cell, []).append(b)

    @staticmethod
    def covered(p, q):
        for i in range(int(min(p[0], q[0]) // CELL), int(max(p[0], q[0]) // CELL) + 1):
            for j in range(int(min(p[1], q[1]) // CELL), int(max(p[1], q[1]) // CELL) + 1):
                yield i, j

    def near(self, p, q):
        seen = set()
        for cell in self.covered(p, q):
            for b in self.cells.get(cell, ()):
                if id(b) not in seen:
                    seen.add(id(b))
                    yield b

    def through(self, p, q):
        return (b["device"] for b in self.near(p, q) if crosses(p, q, b["rect"]))

    def under(self, rect):
        x, y, w, h = rect
        return (b["device"] for b in self.near((x, y), (x + w, y + h)) if overlaps(rect, b["rect"]))


def check_bands(boxes, faults):
    bands = {}
    for b in boxes:
        if b["tier"] == "rest":
            continue
        x, y, w, h = b["rect"]
        top, bottom = bands.get(b["tier"], (y, y + h))
        bands[b["tier"]] = (min(top, y), max(bottom, y + h))
    order = sorted(bands, key=int)
    for upper, lower in zip(order, order[1:]):
        if bands[upper][1] >= bands[lower][0]:
            faults.append(f"tier {upper}'s band {bands[upper]} reaches tier {lower}'s {bands[lower]}")
    return {t: sum(1 for b in boxes if b["tier"] == t) for t in order}


def check_overlaps(boxes, faults):
    ordered = sorted(boxes, key=lambda b: b["rect"][0])
    for i, b in enumerate(ordered):
        for c in ordered[i + 1:]:
            if c["rect"][0] >= b["rect"][0] + b["rect"][2]:
                break
            if overlaps(b["rect"], c["rect"]):
                faults.append(f"{b['device']} and {c['device']} overlap")


def check_ports(boxes, ports, faults):
    frame = {b["device"]: b["rect"] for b in boxes}
    rows = {}
    for (device, port), p in ports.items():
        if device not in frame or not inside(p["rect"], frame[device]):
            faults.append(f"{device}:{port} lies outside its box")
        rows.setdefault((device, p["side"]), []).append((p["rect"][0], port))
    for (device, side), cells in rows.items():
        names = [port for _, port in sorted(cells)]
        if names != sorted(names, key=natural):
            faults.append(f"{device}'s ports facing {side} are not in natural order: {names[:12]}")


def check_links(boxes, ports, links, faults):
    tier = {b["device"]: b["tier"] for b in boxes}
    for link in links:
        for end, point in (("a", link["from"]), ("b", link["to"])):
            port = ports.get(link[end])
            if port is None:
                faults.append(f"{link['title']}: no port {link[end]}")
            elif not on_outer_side(point, port):
                faults.append(f"{link['title']}: the line ends at {point}, not at {link[end]}'s cell")
        wanted = f"{link['a'][0]}:{link['a'][1]} -- {link['b'][0]}:{link['b'][1]}"
        if wanted not in link["title"]:
            faults.append(f"the line titled {link['title']!r} joins {wanted}")
        ta, tb = tier.get(link["a"][0]), tier.get(link["b"][0])
        if ta not in (None, "rest") and tb not in (None, "rest") and ta != tb and link["a"] in ports and link["b"] in ports:
            upper, lower = (link["a"], link["b"]) if int(ta) < int(tb) else (link["b"], link["a"])
            if ports[upper]["side"] != "down" or ports[lower]["side"] != "up":
                faults.append(f"{link['title']}: its ports do not face each other's tier")


def check_through(boxes, links, faults):
    index = Index(boxes)
    for link in links:
        hit = sorted(set(index.through(link["from"], link["to"])))
        if hit:
            faults.append(f"{link['title']}: passes through {', '.join(hit[:5])}")


def check(path, args, first):
    """The faults of one picture; the expectations apply to the first only."""
    boxes, ports, links, faults = read(path)
    tiers = check_bands(boxes, faults)
    check_overlaps(boxes, faults)
    check_ports(boxes, ports, faults)
    check_links(boxes, ports, links, faults)
    check_through(boxes, links, faults)
    plain = [link for link in links if link["status"] in (None, "unplanned")]
    marked = [link for link in links if link["status"]]
    if first:
        if args.tier and list(tiers.values()) != args.tier:
            faults.append(f"tiers of {list(tiers.values())} boxes, not {args.tier}")
        if args.links is not None and len(plain) != args.links:
            faults.append(f"{len(plain)} links seen, not {args.links}")
        if args.marks is not None and len(marked) != args.marks:
            faults.append(f"{len(marked)} lines marked, not {args.marks}: {[m['title'] for m in marked]}")
        for want in args.mark:
            status, _, text = want.partition("=")
            if not any(m["status"] == status and text in m["title"] for m in marked):
                faults.append(f"no line marked {status} for {text}")
        texts = [t.text or "" for t in ET.parse(path).getroot().iter(SVG + "title")]
        for text in args.title_has:
            if not any(text in t for t in texts):
                faults.append(f"no title says {text!r}")
    return faults, f"tiers of {list(tiers.values())} boxes, {len(ports)} ports, {len(plain)} links, {len(marked)} marked", \
        {(link["a"], link["b"]) for link in plain}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("svg", nargs="+", help="a picture, then any sheets of it")
    parser.add_argument("--tier", type=int, action="append", default=[], help="the boxes of each tier, top first")
    parser.add_argument("--links", type=int)
    parser.add_argument("--all-links", type=int, help="the links of all the pictures together")
    parser.add_argument("--mark", action="append", default=[], help="STATUS=A:P -- B:Q")
    parser.add_argument("--marks", type=int, help="the number of lines marked as differing from the plan")
    parser.add_argument("--title-has", action="append", default=[])
    args = parser.parse_args()
    failed, every = False, set()
    for i, path in enumerate(args.svg):
        faults, what, links = check(path, args, i == 0)
        every |= links
        if faults:
            failed = True
            print(f"{path}: " + "; ".join(faults[:10]) + (f" (and {len(faults) - 10} more)" if len(faults) > 10 else ""),
                  file=sys.stderr)
        elif i == 0 or len(args.svg) < 4:
            print(f"{path}: {what}")
    if args.all_links is not None and len(every) != args.all_links:
        print(f"{len(every)} links in all the pictures, not {args.all_links}", file=sys.stderr)
        failed = True
    if len(args.svg) >= 4 and not failed:
        print(f"and {len(args.svg) - 1} sheets, {len(every)} links in all")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
