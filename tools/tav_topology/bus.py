"""The segment layout: each segment (ports that all hear each other) a bus, a bar down the
left margin with a rail under each row of its members, each member's port a short spoke
down to the rail; the appliances in rows, those of one segment together, those on two
between them. Links between two ports run orthogonally in the channels between the rows
and the gaps between the columns, so that no line crosses a box and none hides under
another. Written as SVG directly, like the fabric, so that every box, port, spoke and link
carries a <title> and data-* names for a browser's hover and search.
"""

from .fabric import (MARK_STYLE, ONE_SIDED_DASH, PALETTE, Box, Svg, box_svg, counts_of, legend_svg, link_title,
                     text_width, write)
from .fleet import end_key, end_text, ends_of, html, natural, plural
from .plan import UNPLANNED
from .tiers import SHEET_WIDTH

MARGIN = 20
TRUNK_WIDTH = 12
TRUNK_PITCH = 20  # one trunk per segment in the left margin
GAP = 14  # between two columns, and 4 more for each line that runs down it
TRACK = 4  # between two lines that run along a channel or down a gap
RAIL = 6  # between two rails in a channel
PAD = 8
BESIDE_SPOKE = 3  # a line from a port that also has a spoke leaves this far beside it
SEGMENT_COLOUR = "#c07a30"
SEGMENT_FILL = "#fdd49e"


class Route:
    """A link's ends and the channels and gap its line takes."""

    def __init__(self, a, b, status, one_sided):
        self.a, self.b, self.status, self.one_sided = a, b, status, one_sided
        self.gap = self.slot = None
        self.tracks = {}  # channel -> track number
        self.points = []


class Bus:
    def __init__(self, fleet, marks):
        self.fleet, self.marks = fleet, marks
        self.segment_of = {}  # end -> segment index
        for k, members in enumerate(fleet.segments):
            for end in members:
                self.segment_of.setdefault(end, k)
        self.routes = self.links()
        self.boxes = {}
        for device in fleet.nodes:
            ports = fleet.nodes[device]["ports"]
            down = sorted((p for p in ports if (device, p) in self.segment_of), key=natural)
            up = sorted((p for p in ports if (device, p) not in self.segment_of), key=natural)
            self.boxes[device] = Box(device, "bus", up, down)
        self.rows = self.cut_rows()
        self.port_x = None

    def links(self):
        routes = []
        for key, heard in self.fleet.links.items():
            a, b = ends_of(key)
            if a != b:
                routes.append(Route(a, b, self.marks.get((a, b)), len(heard) < 2))
        for (a, b), status in self.marks.items():
            if status != UNPLANNED:
                routes.append(Route(a, b, status, False))
        routes.sort(key=lambda r: [end_key(r.a), end_key(r.b)])
        return routes

    def cut_rows(self):
        """The appliances by the segments they are on (one segment's together, those on two
        between the two; one on none with those it has links to), each group in rows of
        about equal length."""
        on = {}
        for end, k in self.segment_of.items():
            on.setdefault(end[0], set()).add(k)
        group_of = {device: tuple(sorted(ks)) for device, ks in on.items()}
        peers = {}
        for route in self.routes:
            peers.setdefault(route.a[0], []).append(route.b[0])
            peers.setdefault(route.b[0], []).append(route.a[0])
        loose = sorted((d for d in self.fleet.nodes if d not in group_of), key=natural)
        for device in loose + loose:  # twice: a chain of two off a segment follows it too
            if device not in group_of or not group_of[device]:
                keys = [group_of[p] for p in peers.get(device, ()) if group_of.get(p)]
                group_of[device] = max(keys, key=keys.count) if keys else ()
        groups = {}
        for device in self.fleet.nodes:
            groups.setdefault(group_of[device], []).append(device)

        def order(key):
            return (0, (key[0] + key[-1]) / 2, key[0], key) if key else (1,)

        widths = sorted(box.width for box in self.boxes.values())
        typical = widths[len(widths) // 2] if widths else 60
        self.columns = max(1, min(len(self.boxes), int(SHEET_WIDTH // (typical + GAP))))
        rows = []
        for key in sorted(groups, key=order):
            devices = sorted(groups[key], key=natural)
            count = -(-len(devices) // self.columns)
            per = -(-len(devices) // count)
            rows += [devices[i:i + per] for i in range(0, len(devices), per)]
        return rows

    def place(self, top):
        """Positions every box, rail and line; returns the picture's size."""
        self.where = {d: (r, c) for r, row in enumerate(self.rows) for c, d in enumerate(row)}
        width = self.place_columns()
        self.pack_tracks()
        height = self.place_rows(top)
        self.connect()
        for k in range(len(self.fleet.segments)):
            if not self.names_fit(k):
                end = max(rail[2] for (_, s), rail in self.rails.items() if s == k)
                width = max(width, end + 10 + 6 * len(self.label(k)))
        return width, height

    def side(self, end):
        return "up" if end[1] in self.boxes[end[0]].up else "down"

    def channel(self, end):
        """The channel a line leaves END's port into: K is the one above row K."""
        return self.where[end[0]][0] + (0 if self.side(end) == "up" else 1)

    def line_x(self, end):
        """Where a line leaves END's port: the middle of its cell, or beside the middle when
        a spoke leaves from there (a planned link at a port on a segment)."""
        if self.port_x is None:
            self.port_x = {(b.device, p): x + w / 2 for b in self.boxes.values() for p, _, x, _, w, _ in b.cells()}
        return self.port_x[end] + (BESIDE_SPOKE if end in self.segment_of else 0)

    def gap_line(self, route):
        return self.gap_x[route.gap] + GAP / 2 + TRACK * route.slot

    def place_columns(self):
        """Each line that changes channel runs down the gap right of the first of the columns
        it joins, each on its own; the columns as wide as their widest box, the gaps as
        their lines. Returns the width."""
        columns = max(len(row) for row in self.rows)
        column_width = [max(self.boxes[row[c]].width for row in self.rows if c < len(row)) for c in range(columns)]
        through = [0] * (columns + 1)
        for route in self.routes:
            if self.channel(route.a) != self.channel(route.b):
                route.gap = min(self.where[route.a[0]][1], self.where[route.b[0]][1]) + 1
                route.slot = through[route.gap]
                through[route.gap] += 1
        self.trunk_x = [MARGIN + k * TRUNK_PITCH for k in range(len(self.fleet.segments))]
        x = MARGIN + len(self.fleet.segments) * TRUNK_PITCH + PAD
        column_x, self.gap_x = [], [x]
        for c in range(columns):
            column_x.append(x)
            x += column_width[c]
            self.gap_x.append(x)
            x += GAP + TRACK * through[c + 1]
        for device, (_, c) in self.where.items():
            box = self.boxes[device]
            box.x = column_x[c] + (column_width[c] - box.width) / 2
        return x + MARGIN

    def pack_tracks(self):
        """Tracks along each channel, packed so that two lines on one track never meet."""
        wants = {}
        for route in self.routes:
            (ca, xa), (cb, xb) = ((self.channel(e), self.line_x(e)) for e in (route.a, route.b))
            if ca == cb:
                wants.setdefault(ca, []).append((min(xa, xb), max(xa, xb), route))
            else:
                g = self.gap_line(route)
                for ch, px in ((ca, xa), (cb, xb)):
                    wants.setdefault(ch, []).append((min(px, g), max(px, g), route))
        self.tracks = {}
        for ch, spans in wants.items():
            last = []  # each track's right end so far
            for lo, hi, route in sorted(spans, key=lambda s: (s[0], s[1])):
                t = next((i for i, end in enumerate(last) if end + TRACK < lo), len(last))
                last[t:t + 1] = [hi]
                route.tracks[ch] = t
            self.tracks[ch] = len(last)

    def place_rows(self, top):
        """The channels and rows top to bottom from TOP: each channel holds the rails of the
        row above it (one per segment with a member there), then its tracks. Returns the
        bottom."""
        self.rails = {}  # (row, segment) -> [y, x from, x to]
        self.track_y, self.row_top = {}, []
        y = top
        for ch in range(len(self.rows) + 1):
            rails = sorted({self.segment_of[(d, p)] for d in self.rows[ch - 1] for p in self.boxes[d].down}) if ch else []
            for i, k in enumerate(rails):
                self.rails[(ch - 1, k)] = [y + PAD + i * RAIL, self.trunk_x[k] + TRUNK_WIDTH / 2, 0.0]
            self.track_y[ch] = y + PAD + len(rails) * RAIL + (PAD / 2 if rails else 0)
            y = self.track_y[ch] + self.tracks.get(ch, 0) * TRACK + PAD
            if ch < len(self.rows):
                self.row_top.append(y)
                for device in self.rows[ch]:
                    self.boxes[device].y = y
                y += max(self.boxes[d].height for d in self.rows[ch])
        return y + MARGIN

    def connect(self):
        """The spokes down to their rails, each line's points, each segment's bar."""
        self.spokes = []  # (end, segment, x, y of the rail)
        for device, (r, _) in self.where.items():
            box = self.boxes[device]
            for port in box.down:
                k = self.segment_of[(device, port)]
                rail = self.rails[(r, k)]
                px, _ = box.anchor(port)
                rail[2] = max(rail[2], px + 3)
                self.spokes.append(((device, port), k, px, rail[0]))
        for route in self.routes:
            pa, pb = ((self.line_x(e), self.boxes[e[0]].anchor(e[1])[1]) for e in (route.a, route.b))
            ca, cb = self.channel(route.a), self.channel(route.b)
            ya, yb = (self.track_y[ch] + TRACK * route.tracks[ch] for ch in (ca, cb))
            if ca == cb:
                route.points = [pa, (pa[0], ya), (pb[0], ya), pb]
            else:
                g = self.gap_line(route)
                route.points = [pa, (pa[0], ya), (g, ya), (g, yb), (pb[0], yb), pb]
        self.trunks = []
        for k in range(len(self.fleet.segments)):
            rows = [r for (r, s) in self.rails if s == k]
            self.trunks.append((self.row_top[min(rows)], max(self.rails[(r, k)][0] for r in rows) + 2))

    def label(self, k):
        return f"segment {k + 1}: {plural(len(self.fleet.segments[k]), 'port')}"

    def names_fit(self, k):
        """Whether segment K's bar is long enough for its name written along it."""
        top, bottom = self.trunks[k]
        return bottom - top > 6 * len(self.label(k))

    def draw(self, svg):
        for k, members in enumerate(self.fleet.segments):
            self.draw_segment(svg, k, members)
        for end, k, x, y in sorted(self.spokes, key=lambda s: end_key(s[0])):
            _, py = self.boxes[end[0]].anchor(end[1])
            svg.add(f'<g class="spoke" data-device="{html(end[0])}" data-port="{html(end[1])}" data-segment="{k + 1}">'
                    f"<title>{html(end_text(end))} -- segment {k + 1} "
                    f"({plural(len(self.fleet.segments[k]), 'port')})</title>"
                    f'<line x1="{x:.1f}" y1="{py:.1f}" x2="{x:.1f}" y2="{y:.1f}" stroke="{SEGMENT_COLOUR}" '
                    f'stroke-width="0.8"/><circle cx="{x:.1f}" cy="{y:.1f}" r="1.6" fill="{SEGMENT_COLOUR}"/></g>\n')
        for i, route in enumerate(self.routes):
            if route.status:
                colour, dash, _ = MARK_STYLE[route.status]
                stroke = 2.0
            else:
                colour, dash, stroke = PALETTE[i % len(PALETTE)], ONE_SIDED_DASH if route.one_sided else "", 1.2
            points = " ".join(f"{x:.1f},{y:.1f}" for x, y in route.points)
            dashes = f' stroke-dasharray="{dash}"' if dash else ""
            a, b = route.a, route.b
            svg.add(f'<g class="link{" " + route.status if route.status else ""}" data-a-device="{html(a[0])}" '
                    f'data-a-port="{html(a[1])}" data-b-device="{html(b[0])}" data-b-port="{html(b[1])}">'
                    f"<title>{html(link_title(a, b, route.status, route.one_sided))}</title>"
                    f'<polyline class="halo" points="{points}" fill="none" stroke="white" stroke-width="{stroke + 2.4:.1f}"/>'
                    f'<polyline points="{points}" fill="none" stroke="{colour}" stroke-width="{stroke}"{dashes}/></g>\n')
        peers = {}
        for route in self.routes:
            if route.status in (None, UNPLANNED):
                peers.setdefault(route.a, set()).add(route.b)
                peers.setdefault(route.b, set()).add(route.a)
        notes = {end: f"segment {k + 1}" for end, k in self.segment_of.items()}
        for device in sorted(self.boxes, key=natural):
            box_svg(svg, self.boxes[device], self.fleet, peers, notes=notes)

    def draw_segment(self, svg, k, members):
        top, bottom = self.trunks[k]
        x = self.trunk_x[k]
        names = ", ".join(end_text(e) for e in members)
        label = self.label(k)
        svg.add(f'<g class="hub" data-segment="{k + 1}"><title>{html(label + ": " + names)}</title>'
                f'<rect class="trunk" x="{x:.1f}" y="{top:.1f}" width="{TRUNK_WIDTH}" height="{bottom - top:.1f}" '
                f'rx="3" fill="{SEGMENT_FILL}" stroke="{SEGMENT_COLOUR}"/>')
        for (r, s), (y, x0, x1) in sorted(self.rails.items()):
            if s == k:
                svg.add(f'<line class="rail" x1="{x0:.1f}" y1="{y:.1f}" x2="{x1:.1f}" y2="{y:.1f}" stroke="white" '
                        f'stroke-width="4.5"/><line class="rail" x1="{x0:.1f}" y1="{y:.1f}" x2="{x1:.1f}" '
                        f'y2="{y:.1f}" stroke="{SEGMENT_COLOUR}" stroke-width="2.2"/>')
        if self.names_fit(k):
            svg.add(f'<text transform="translate({x + 3:.1f},{top + 4:.1f}) rotate(90)" '
                    f'font-size="8">{html(label)}</text>')
        else:  # too short a bar for its name: the name after its last rail
            y, _, end = max(rail for (r, s), rail in self.rails.items() if s == k)
            svg.add(f'<text x="{end + 6:.1f}" y="{y + 3:.1f}" font-size="8" fill="{SEGMENT_COLOUR}">{html(label)}</text>')
        svg.add("</g>\n")


def draw_bus(fleet, marks, planned, source_name, out):
    """Writes OUT.svg: the segments as buses, the appliances in rows along them."""
    bus = Bus(fleet, marks)
    svg = Svg()
    head = (f'<tspan font-weight="bold">tav fleet</tspan>: {plural(len(fleet.nodes), "appliance")}, '
            f"{plural(len(fleet.links), 'link')} ({fleet.one_sided()} one-sided, dashed), "
            f"{plural(len(fleet.segments), 'segment')}; from {html(source_name)}")
    about = ["bar: a segment (ports that all hear each other), a rail under each row of its appliances, "
             "a spoke from each port; line: a link between two ports",
             "box: an appliance, its ports on a segment along its bottom, its other ports along its top; "
             "hover for names"]
    top = legend_svg(svg, [head] + about, counts_of(marks, planned))
    width, height = bus.place(top)
    # The legend's lines are wider than a small fleet's rows.
    width = max(width, 2 * MARGIN + max(text_width(line, 10) for line in about))
    size = width, height
    bus.draw(svg)
    write(out + ".svg", svg, size)
