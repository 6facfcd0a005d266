"""The Graphviz layout, for links between two ports only (a chain, a tree, a mesh), and for
any fleet with --layout graphviz: dot(1) lays out a small fleet; a larger one is placed by
segment (each segment's appliances in rings around it) and drawn by neato -n2. OUT.dot is
written from here for the segment layout too."""

import math
import re
import subprocess

from .fleet import OTHER_STYLE, STYLES, colour_of, ends_of, html, natural, plural

# Up to this many appliances Graphviz lays the picture out; past it the tool places each
# segment's appliances in rings around it, the segments side by side.
GRAPHVIZ_UP_TO = 60


def quoted(text):
    return '"' + text.replace("\\", "\\\\").replace('"', '\\"').replace("\n", "\\n") + '"'


# Graphviz reads these as sides of a box rather than as port names.
COMPASS = {"n", "ne", "e", "se", "s", "sw", "w", "nw", "c", "_"}


class Drawing:
    """Node names and port IDs: each appliance is its device ID, each port its name when
    that is a plain word (else p0, p1, ... in name order), so that the picture's titles
    read "alpha:eth0--beta:eth0"; segment K is "#segment-K"."""

    def __init__(self, fleet):
        self.fleet = fleet
        self.port_ids = {}
        for device, info in fleet.nodes.items():
            for i, port in enumerate(sorted(info["ports"])):
                plain = re.fullmatch(r"[A-Za-z0-9_./-]+", port) and port not in COMPASS and not re.fullmatch(r"p\d+", port)
                self.port_ids[(device, port)] = port if plain else f"p{i}"

    def end(self, end):
        return f"{quoted(end[0])}:{quoted(self.port_ids[end])}"

    def box(self, device, small):
        info = self.fleet.nodes[device]
        size = 7 if small else 10
        rows = "".join(
            f'<tr><td port="{html(self.port_ids[(device, port)])}" align="left">'
            f'{html(port)}{"" if not interface or interface == port else " (" + html(interface) + ")"}</td></tr>'
            for port, interface in sorted(info["ports"].items(), key=lambda item: natural(item[0])))
        platform = f'<br/><font point-size="{size - 2}">{html(info["platform"])}</font>' if info["platform"] else ""
        return (f'<<table border="0" cellborder="1" cellspacing="0" cellpadding="{1 if small else 3}">'
                f'<tr><td bgcolor="{colour_of(info["capabilities"])}"><b>{html(device)}</b>{platform}</td></tr>'
                f"{rows}</table>>"), size


def legend(fleet, source_name, marks):
    """Small: what the shapes and colours mean, and how many of each there are."""
    counts = {status: sum(1 for s in marks.values() if s == status) for status in MARKS}
    differences = "; ".join(f'<font color="{colour}">{style} {html(what)}: {counts[status]}</font>'
                            for status, (colour, style, what) in MARKS.items())
    plan_row = f'<tr><td align="left" colspan="5">plan: {differences}</td></tr>' if marks else ""
    colours = "".join(f'<td bgcolor="{colour}">{html(name)}</td>' for name, colour in STYLES + [OTHER_STYLE])
    return (
        '<<table border="1" color="#999999" cellborder="0" cellspacing="0" cellpadding="1">'
        f'<tr><td align="left" colspan="5"><b>tav fleet</b>: {plural(len(fleet.nodes), "appliance")}, '
        f'{plural(len(fleet.links), "link")} ({fleet.one_sided()} one-sided), '
        f'{plural(len(fleet.segments), "segment")}</td></tr>'
        f'<tr><td align="left" colspan="5">from {html(source_name)}</td></tr>'
        '<tr><td align="left" colspan="5">box: appliance and its ports; line: link between two ports;</td></tr>'
        '<tr><td align="left" colspan="5">dashed: heard from one end only; circle: ports that all hear each other</td></tr>'
        f"{plan_row}<tr>{colours}</tr></table>>")


def ring_positions(count, pitch, first_radius):
    """Where COUNT boxes go around a centre, ring after ring, PITCH apart."""
    places, ring = [], 0
    while len(places) < count:
        radius = first_radius + ring * pitch * 0.9
        fits = max(1, int(2 * math.pi * radius / pitch))
        take = min(fits, count - len(places))
        for i in range(take):
            angle = 2 * math.pi * i / take + ring * 0.3
            places.append((radius * math.cos(angle), radius * math.sin(angle)))
        ring += 1
    return places, first_radius + ring * pitch * 0.9


def placed(fleet, legend_height):
    """Each segment's appliances in rings around it, the segments in rows, then the
    appliances of no segment in a grid: positions in points, by node name."""
    where, home, blocks = {}, {}, []
    for k, members in enumerate(fleet.segments):
        devices = sorted({device for device, _ in members if device not in home}, key=natural)
        for device in devices:
            home[device] = k
        blocks.append((f"#segment-{k + 1}", devices))
    loose = sorted((device for device in fleet.nodes if device not in home), key=natural)
    longest = max((len(name) for name in fleet.nodes), default=8)
    pitch = max(60.0, 4.2 * longest + 20)
    x = y = row_height = 0.0
    width = max(2000.0, math.sqrt(len(fleet.nodes)) * pitch * 1.2)
    for hub, devices in blocks:
        spots, radius = ring_positions(len(devices), pitch, max(pitch, len(devices) and 2 * pitch))
        if x and x + 2 * radius > width:
            x, y, row_height = 0.0, y - row_height, 0.0
        cx, cy = x + radius, y - radius
        where[hub] = (cx, cy)
        for device, (dx, dy) in zip(devices, spots):
            where[device] = (cx + dx, cy + dy)
        x += 2 * radius + pitch
        row_height = max(row_height, 2 * radius + pitch)
    y -= row_height
    columns = max(1, int(width // pitch))
    for i, device in enumerate(loose):
        where[device] = ((i % columns) * pitch, y - (i // columns) * pitch)
    top = max((p[1] for p in where.values()), default=0.0)
    where["#legend"] = (width / 2, top + legend_height)
    return where


# How a plan's differences are drawn: colour, style, what the title says.
MARKS = {
    "missing": ("#d62728", "dashed", "missing (planned)"),
    "miswired": ("#d62728", "dotted", "wired elsewhere (planned)"),
    "unplanned": ("#ff7f0e", "solid", "not in the plan"),
}


def mark_attributes(status, a, b):
    colour, style, what = MARKS[status]
    title = f"{what}: {a[0]}:{a[1]} -- {b[0]}:{b[1]}"
    return f'[color="{colour}", style={style}, penwidth=2.5, class="{status}", tooltip={quoted(title)}]'


def dot_text(fleet, source_name, marks=None):
    marks = marks or {}
    drawing = Drawing(fleet)
    own_layout = len(fleet.nodes) > GRAPHVIZ_UP_TO
    lines = ["graph tav {",
             '  graph [fontname="sans-serif", outputorder=edgesfirst, '
             + ('splines=false, overlap=true];' if own_layout else 'rankdir=LR, nodesep=0.3, ranksep=1.0];'),
             '  node [shape=plain, fontname="sans-serif"];',
             '  edge [color="#555555"' + (', penwidth=0.5' if own_layout else '') + '];']
    where = placed(fleet, 80) if own_layout else {}

    def at(name):
        if name not in where:
            return ""
        x, y = where[name]
        return f', pos="{x:.0f},{y:.0f}!"'

    for device in sorted(fleet.nodes, key=natural):
        label, size = drawing.box(device, own_layout)
        lines.append(f"  {quoted(device)} [label={label}, fontsize={size}{at(device)}];")
    for k, members in enumerate(fleet.segments):
        hub = f"#segment-{k + 1}"
        lines.append(f'  {quoted(hub)} [shape=circle, style=filled, fillcolor="#fdd49e", fontsize=9, '
                     f'label="{len(members)}\\nports"{at(hub)}];')
        for end in members:
            lines.append(f"  {drawing.end(end)} -- {quoted(hub)};")
    for key in sorted(fleet.links, key=sorted):
        a, b = ends_of(key)
        style = " [style=dashed]" if len(fleet.links[key]) < 2 else ""
        if (a, b) in marks:
            style = " " + mark_attributes(marks[(a, b)], a, b)
        lines.append(f"  {drawing.end(a)} -- {drawing.end(b)}{style};")
    for (a, b), status in sorted(marks.items()):
        if status != "unplanned":
            lines.append(f"  {drawing.end(a)} -- {drawing.end(b)} {mark_attributes(status, a, b)};")
    lines.append(f'  "#legend" [shape=plain, fontsize=7, label={legend(fleet, source_name, marks)}{at("#legend")}];')
    lines.append("}")
    return "\n".join(lines) + "\n", own_layout


def render(dot, own_layout, out, formats):
    with open(out + ".dot", "w", encoding="utf-8") as f:
        f.write(dot)
    engine = ["neato", "-n2"] if own_layout else ["dot"]
    for fmt in formats:
        subprocess.run(engine + [f"-T{fmt}", "-o", f"{out}.{fmt}", f"{out}.dot"], check=True)
