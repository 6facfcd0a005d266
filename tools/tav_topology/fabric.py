"""The fabric layout: tiers top to bottom, each device a box whose ports run along the side
that faces the tier they join (in natural order, l2 before l10), each link a straight line
from port to port, coloured after its upper device. Written as SVG directly, so that every
box, port and link is a group with a <title> (a browser shows it on hover, and its search
finds the names) and data-* attributes that name the device, port and tier.

A fabric whose bottom tier fits one sheet is one picture. A larger one is drawn on sheets
(a pod, or a group of bottom devices, with the devices above that they reach) and an
overview of the top tier and the groups, each group linking to its sheets. Devices in no
tier, and the segments' hubs, are drawn in a band under the tiers of the first picture.
"""

import shutil
import subprocess
import sys

from .fleet import colour_of, end_key, end_text, ends_of, html, link_text, natural, plural
from .plan import MISSING, MISWIRED, UNPLANNED
from .tiers import PORT_WIDTH

CELL = PORT_WIDTH
TITLE_HEIGHT = 16
BOX_GAP = 10
MARGIN = 20
LINE_HEIGHT = 13
SHEETS_PER_ROW = 6  # the sheets' links in a group box of the overview
PALETTE = ["#1f77b4", "#2ca02c", "#8c564b", "#17becf", "#bcbd22", "#7f7f7f", "#e377c2", "#393b79",
           "#637939", "#8c6d31", "#843c39", "#5254a3"]
MARK_STYLE = {  # colour, dashes, what the legend calls it
    MISSING: ("#d62728", "7,4", "planned, missing"),
    MISWIRED: ("#d62728", "2,3", "planned, wired elsewhere"),
    UNPLANNED: ("#ff7f0e", "", "seen, not planned"),
}
ONE_SIDED_DASH = "4,3"


def text_width(text, size):
    return 0.6 * size * len(text)


def port_label_height(ports):
    longest = max((len(p) for p in ports), default=0)
    return min(64.0, 6 + 4.4 * max(longest, 2))


def shown(text, limit=14):
    return text if len(text) <= limit else text[:limit - 1] + "\u2026"


class Box:
    """A device on a sheet: where it is and where each of its ports' cells is."""

    def __init__(self, device, tier, up, down):
        self.device, self.tier = device, tier
        self.up, self.down = up, down
        self.up_height = port_label_height(up) if up else 0.0
        self.down_height = port_label_height(down) if down else 0.0
        self.width = max(text_width(device, 9.5) + 10, CELL * max(len(up), len(down)) + 6)  # bold
        self.height = self.up_height + TITLE_HEIGHT + self.down_height
        self.x = self.y = 0.0
        self.anchors = None

    def cells(self):
        """(port, side, x, y, w, h) of each port's cell; side "up" or "down"."""
        for ports, side, y, h in ((self.up, "up", self.y, self.up_height),
                                  (self.down, "down", self.y + self.up_height + TITLE_HEIGHT, self.down_height)):
            start = self.x + (self.width - CELL * len(ports)) / 2
            for i, port in enumerate(ports):
                yield port, side, start + i * CELL, y, CELL, h

    def anchor(self, port):
        """Where a line meets the port: the middle of its cell's outer side."""
        if self.anchors is None:
            self.anchors = {name: (x + w / 2, y if side == "up" else y + h) for name, side, x, y, w, h in self.cells()}
        return self.anchors[port]


class Svg:
    def __init__(self):
        self.parts = []

    def add(self, text):
        self.parts.append(text)

    def text(self, width, height):
        head = (f'<svg xmlns="http://www.w3.org/2000/svg" xmlns:xlink="http://www.w3.org/1999/xlink" '
                f'width="{width:.0f}" height="{height:.0f}" viewBox="0 0 {width:.0f} {height:.0f}" '
                'font-family="sans-serif">\n<rect width="100%" height="100%" fill="white"/>\n')
        return head + "".join(self.parts) + "</svg>\n"


def box_svg(svg, box, fleet, peers, extra="", notes=None):
    info = fleet.nodes.get(box.device, {"platform": "", "capabilities": "", "ports": {}})
    about = ", ".join(x for x in (info["platform"], info["capabilities"]) if x)
    title = f"{box.device}{' (' + about + ')' if about else ''}: {plural(len(info['ports']), 'port')}{extra}"
    svg.add(f'<g class="box" data-device="{html(box.device)}" data-tier="{box.tier}">'
            f"<title>{html(title)}</title>"
            f'<rect class="frame" x="{box.x:.1f}" y="{box.y:.1f}" width="{box.width:.1f}" height="{box.height:.1f}" '
            'fill="white" stroke="#444444"/>'
            f'<rect x="{box.x:.1f}" y="{box.y + box.up_height:.1f}" width="{box.width:.1f}" height="{TITLE_HEIGHT}" '
            f'fill="{colour_of(info["capabilities"])}" stroke="#444444"/>'
            f'<text x="{box.x + box.width / 2:.1f}" y="{box.y + box.up_height + 12:.1f}" font-size="9" '
            f'font-weight="bold" text-anchor="middle">{html(box.device)}</text>\n')
    for port, side, x, y, w, h in box.cells():
        heard = "; ".join([end_text(p) for p in sorted(peers.get((box.device, port), ()), key=end_key)]
                          + ([notes[(box.device, port)]] if notes and (box.device, port) in notes else []))
        interface = info["ports"].get(port, "")
        named = f"{box.device}:{port}{' (' + interface + ')' if interface and interface != port else ''}"
        # The port's name written upwards, beginning (up) or ending (down) by the box's title.
        tx, ty = x + w / 2 + 2.5, (y + h - 3 if side == "up" else y + 3)
        anchor = "start" if side == "up" else "end"
        svg.add(f'<g class="port" data-device="{html(box.device)}" data-port="{html(port)}" data-side="{side}">'
                f"<title>{html(named + (' -- ' + heard if heard else ''))}</title>"
                f'<rect x="{x:.1f}" y="{y:.1f}" width="{w:.1f}" height="{h:.1f}" fill="#fbfbfb" stroke="#999999" '
                'stroke-width="0.5"/>'
                f'<text transform="translate({tx:.1f},{ty:.1f}) rotate(-90)" font-size="7" '
                f'text-anchor="{anchor}">{html(shown(port))}</text></g>\n')
    svg.add("</g>\n")


def line_svg(svg, a, b, pa, pb, colour, dash, status, title, width=0.8):
    dashes = f' stroke-dasharray="{dash}"' if dash else ""
    svg.add(f'<g class="link{" " + status if status else ""}" data-a-device="{html(a[0])}" data-a-port="{html(a[1])}" '
            f'data-b-device="{html(b[0])}" data-b-port="{html(b[1])}"><title>{html(title)}</title>'
            f'<line x1="{pa[0]:.1f}" y1="{pa[1]:.1f}" x2="{pb[0]:.1f}" y2="{pb[1]:.1f}" stroke="{colour}" '
            f'stroke-width="{width}"{dashes}/></g>\n')


def link_title(a, b, status, one_sided):
    what = {MISSING: "missing (planned): ", MISWIRED: "wired elsewhere (planned): ",
            UNPLANNED: "not in the plan: "}.get(status, "")
    return what + link_text(a, b) + (" (heard from one end only)" if one_sided else "")


class Index:
    """Each device's links and marked plan links, so that a sheet looks at its own only."""

    def __init__(self, fleet, marks):
        self.links, self.marks = {}, {}
        for key in fleet.links:
            for end in key:
                self.links.setdefault(end[0], []).append(key)
        for link in marks:
            for end in link:
                self.marks.setdefault(end[0], []).append(link)


class Picture:
    """Everything one sheet draws: boxes by tier, the lines between their ports, and under
    them the devices in no tier with the segments' hubs."""

    def __init__(self, fleet, tiers, devices, marks, rest=(), index=None):
        self.fleet, self.tiers, self.marks = fleet, tiers, marks
        on_sheet = set(devices) | set(rest)
        index = index or Index(fleet, marks)
        self.links = []  # (a, b, status, one_sided)
        for key in {key for device in on_sheet for key in index.links.get(device, ())}:
            a, b = ends_of(key)
            if a[0] in on_sheet and b[0] in on_sheet and a != b:
                self.links.append((a, b, marks.get((a, b)), len(fleet.links[key]) < 2))
        for a, b in {link for device in on_sheet for link in index.marks.get(device, ())}:
            if marks[(a, b)] != UNPLANNED and a[0] in on_sheet and b[0] in on_sheet:
                self.links.append((a, b, marks[(a, b)], False))
        self.links.sort(key=lambda link: [end_key(link[0]), end_key(link[1])])
        self.peers = {}
        for a, b, status, _ in self.links:
            if status in (None, UNPLANNED):
                self.peers.setdefault(a, set()).add(b)
                self.peers.setdefault(b, set()).add(a)
        self.sides = {}  # device -> its ports facing up, and the others
        level = tiers.level
        for a, b, _, _ in self.links:
            for here, there in ((a, b), (b, a)):
                up, down = self.sides.setdefault(here[0], (set(), set()))
                below = level.get(there[0], -1) > level.get(here[0], -1)  # a device in no tier: -1
                (up if below else down).add(here[1])
        self.rows = [[d for d in tiers.tier(k) if d in on_sheet] for k in range(tiers.count)]
        self.rest = sorted(rest, key=natural)
        self.boxes = {}
        for k, row in enumerate(self.rows):
            for device in row:
                self.boxes[device] = self.box_for(device, k, show_all=bool(rest))
        for device in self.rest:
            self.boxes[device] = self.box_for(device, None, show_all=True)

    def box_for(self, device, tier, show_all):
        up, down = self.sides.get(device, (set(), set()))
        rest = set(self.fleet.nodes.get(device, {"ports": {}})["ports"]) - up - down if show_all else set()
        return Box(device, "rest" if tier is None else tier + 1, sorted(up, key=natural),
                   sorted(down | rest, key=natural))

    def place(self, top):
        """Rows of boxes top to bottom from TOP; the width and the bottom."""
        widths = [sum(self.boxes[d].width for d in row) + BOX_GAP * max(0, len(row) - 1) for row in self.rows]
        width = max(widths + [600.0])
        y, gap = top, 0.0
        for k, row in enumerate(self.rows):
            if not row:
                continue
            y += gap
            x = MARGIN + (width - widths[k]) / 2
            for device in row:
                box = self.boxes[device]
                box.x, box.y = x, y
                x += box.width + BOX_GAP
            y += max(self.boxes[d].height for d in row)
            # Room for the lines to the next tier: the wider the sheet, the steeper they stay.
            gap = max(120.0, min(450.0, 0.25 * width))
        y += 40
        if self.rest:
            y = self.place_rest(y, width)
        return width + 2 * MARGIN, y

    def place_rest(self, y, width):
        x, row_height = MARGIN, 0.0
        for device in self.rest:
            box = self.boxes[device]
            if x > MARGIN and x + box.width > MARGIN + width:
                x, y, row_height = MARGIN, y + row_height + 40, 0.0
            box.x, box.y = x, y
            x += box.width + BOX_GAP * 3
            row_height = max(row_height, box.height)
        self.hub_y = y + row_height + 60
        return self.hub_y + 60

    def draw(self, svg):
        level = self.tiers.level
        colour = {d: PALETTE[i % len(PALETTE)] for row in self.rows for i, d in enumerate(row)}
        for a, b, status, one_sided in self.links:
            pa, pb = self.boxes[a[0]].anchor(a[1]), self.boxes[b[0]].anchor(b[1])
            upper = a[0] if level.get(a[0], -1) >= level.get(b[0], -1) else b[0]
            if status:
                line_colour, dash, _ = MARK_STYLE[status]
                width = 2.0
            else:
                line_colour, dash, width = colour.get(upper, "#555555"), ONE_SIDED_DASH if one_sided else "", 0.8
            line_svg(svg, a, b, pa, pb, line_colour, dash, status, link_title(a, b, status, one_sided), width)
        for device in self.boxes:
            box = self.boxes[device]
            box_svg(svg, box, self.fleet, self.peers)
        if self.rest:
            self.draw_hubs(svg)

    def draw_hubs(self, svg):
        x = MARGIN + 30
        for k, members in enumerate(self.fleet.segments):
            hub = (x, self.hub_y)
            names = ", ".join(end_text(e) for e in members)
            svg.add(f'<g class="hub" data-segment="{k + 1}"><title>{html(f"segment {k + 1}: {len(members)} ports: {names}")}'
                    f'</title><circle cx="{hub[0]:.1f}" cy="{hub[1]:.1f}" r="18" fill="#fdd49e" stroke="#444444"/>'
                    f'<text x="{hub[0]:.1f}" y="{hub[1] + 3:.1f}" font-size="8" text-anchor="middle">'
                    f"{len(members)} ports</text></g>\n")
            for end in members:
                box = self.boxes.get(end[0])
                if box is None or end[1] not in box.up + box.down:
                    continue
                px, py = box.anchor(end[1])
                svg.add(f'<g class="spoke" data-device="{html(end[0])}" data-port="{html(end[1])}" '
                        f'data-segment="{k + 1}"><title>{html(end_text(end))} -- segment {k + 1}</title>'
                        f'<line x1="{px:.1f}" y1="{py:.1f}" x2="{hub[0]:.1f}" y2="{hub[1] - 18:.1f}" '
                        'stroke="#b07030" stroke-width="0.6"/></g>\n')
            x += 80


def legend_svg(svg, lines, marks_counts):
    y = MARGIN
    for line in lines:
        y += LINE_HEIGHT
        svg.add(f'<text class="legend" x="{MARGIN}" y="{y:.0f}" font-size="10">{line}</text>\n')
    x = MARGIN
    y += LINE_HEIGHT + 2
    for status, (colour, dash, name) in MARK_STYLE.items():
        count = marks_counts.get(status)
        if count is None:
            continue
        dashes = f' stroke-dasharray="{dash}"' if dash else ""
        svg.add(f'<g class="legend-mark" data-status="{status}"><line x1="{x}" y1="{y - 3}" x2="{x + 30}" y2="{y - 3}" '
                f'stroke="{colour}" stroke-width="2"{dashes}/><text x="{x + 36}" y="{y:.0f}" font-size="10">'
                f"{html(name)}: {count}</text></g>\n")
        x += 200
    return y + 2 * LINE_HEIGHT


def counts_of(marks, planned):
    if planned is None:
        return {}
    counts = {status: 0 for status in MARK_STYLE}
    for status in marks.values():
        counts[status] += 1
    return counts


def sheet_name(out, k):
    return f"{out}-sheet-{k}"


def basename(path):
    return path.rsplit("/", 1)[-1]


def write(path, svg, size):
    with open(path, "w", encoding="utf-8") as f:
        f.write(svg.text(*size))


def draw_fabric(fleet, tiers, rest, marks, planned, source_name, out):
    """Writes OUT.svg (the fabric, or its overview) and OUT-sheet-K.svg; returns the sheets'
    names (without .svg)."""
    counts = counts_of(marks, planned)
    head = (f"<tspan font-weight=\"bold\">tav fabric</tspan>: {plural(len(tiers.level), 'device')} in "
            f"{plural(tiers.count, 'tier')}, {plural(len(fleet.links), 'link')} ({fleet.one_sided()} one-sided, "
            f"dashed), {plural(len(fleet.segments), 'segment')}; from {html(source_name)}")
    about = ("box: a device, its ports on the side of the tier they join; line: a link, coloured after its "
             "upper device; hover for names")
    if len(tiers.sheets) == 1:
        picture = Picture(fleet, tiers, tiers.sheets[0], marks, rest)
        svg = Svg()
        top = legend_svg(svg, [head, about], counts)
        size = picture.place(top)
        picture.draw(svg)
        write(out + ".svg", svg, size)
        return []
    names = []
    index = Index(fleet, marks)
    for k, devices in enumerate(tiers.sheets, 1):
        bottom = [d for d in devices if tiers.level[d] == 0]
        picture = Picture(fleet, tiers, devices, marks, index=index)
        svg = Svg()
        nav = ("go to: " + f'<a xlink:href="{html(basename(out))}.svg"><tspan fill="#1f4fbf">overview</tspan></a>'
               + (f', <a xlink:href="{html(basename(sheet_name(out, k - 1)))}.svg"><tspan fill="#1f4fbf">sheet {k - 1}</tspan></a>'
                  if k > 1 else "")
               + (f', <a xlink:href="{html(basename(sheet_name(out, k + 1)))}.svg"><tspan fill="#1f4fbf">sheet {k + 1}</tspan></a>'
                  if k < len(tiers.sheets) else ""))
        on_sheet = set(devices)
        top = legend_svg(svg, [head, f"sheet {k} of {len(tiers.sheets)}: {html(bottom[0])} \u2026 "
                               f"{html(bottom[-1])} and the devices above them; " + nav, about],
                         counts_of({link: marks[link] for d in devices for link in index.marks.get(d, ())
                                    if link[0][0] in on_sheet and link[1][0] in on_sheet}, planned))
        size = picture.place(top)
        picture.draw(svg)
        write(sheet_name(out, k) + ".svg", svg, size)
        names.append(sheet_name(out, k))
    draw_overview(fleet, tiers, rest, marks, counts, head, out)
    return names


def draw_overview(fleet, tiers, rest, marks, counts, head, out):
    """The top tier's devices and one box per group of sheets, a line for each pair joined
    (titled with its number of links), each group box linking to its sheets."""
    svg = Svg()
    top = legend_svg(svg, [head, "overview: the top tier, and each group of the tiers below it; "
                                 "a group's sheets are links (click)"], counts)
    top_tier = tiers.tier(0)
    sheet_of = tiers.sheet_of_bottom()
    groups = []
    for group in tiers.groups:
        sheets = sorted({sheet_of[d] for d in group})
        members = set()
        for k in sheets:
            members |= {d for d in tiers.sheets[k - 1] if tiers.level[d] < tiers.count - 1}
        differ = sum(1 for (a, b) in marks if a[0] in members or b[0] in members)
        groups.append((group, sheets, members, differ))
    boxes = []
    x = MARGIN
    for device in top_tier:
        width = text_width(device, 9) + 16
        boxes.append((device, x, width))
        x += width + BOX_GAP
    group_width = [max(150.0, text_width(shown(f"{g[0]} - {g[-1]}", 30), 9) + 12) for g, _, _, _ in groups]
    group_height = 36 + 12 * max((len(sheets) + SHEETS_PER_ROW - 1) // SHEETS_PER_ROW for _, sheets, _, _ in groups)
    width = max(x, MARGIN + sum(group_width) + BOX_GAP * len(groups))
    shift = max(0.0, (width - x) / 2)
    boxes = [(device, bx + shift, bw) for device, bx, bw in boxes]
    top_y, group_y = top, top + 240 + min(200, len(top_tier) * len(groups) / 20)
    links = {}
    for key in fleet.links:
        a, b = ends_of(key)
        for here, there in ((a, b), (b, a)):
            if here[0] in tiers.level and tiers.level[here[0]] == tiers.count - 1:
                for g, (_, _, members, _) in enumerate(groups):
                    if there[0] in members:
                        links[(here[0], g)] = links.get((here[0], g), 0) + 1
    gx = []
    x = MARGIN
    for w in group_width:
        gx.append(x)
        x += w + BOX_GAP
    for i, (device, bx, bw) in enumerate(boxes):
        for g in range(len(groups)):
            count = links.get((device, g))
            if not count:
                continue
            first, last = groups[g][0][0], groups[g][0][-1]
            ax = bx + bw * (g + 1) / (len(groups) + 1)
            gxm = gx[g] + group_width[g] * (i + 1) / (len(boxes) + 1)
            svg.add(f'<g class="bundle" data-device="{html(device)}" data-group="{g + 1}"><title>'
                    f"{html(device)} -- {html(first)} \u2026 {html(last)}: {plural(count, 'link')}</title>"
                    f'<line x1="{ax:.1f}" y1="{top_y + TITLE_HEIGHT:.1f}" x2="{gxm:.1f}" y2="{group_y:.1f}" '
                    f'stroke="{PALETTE[i % len(PALETTE)]}" stroke-width="{min(4.0, 0.5 + count / 16):.1f}"/></g>\n')
    for device, bx, bw in boxes:
        info = fleet.nodes.get(device, {"capabilities": "", "ports": {}})
        svg.add(f'<g class="box" data-device="{html(device)}" data-tier="1"><title>{html(device)}: '
                f"{plural(len(info['ports']), 'port')}</title>"
                f'<rect class="frame" x="{bx:.1f}" y="{top_y:.1f}" width="{bw:.1f}" height="{TITLE_HEIGHT}" '
                f'fill="{colour_of(info["capabilities"])}" stroke="#444444"/><text x="{bx + bw / 2:.1f}" '
                f'y="{top_y + 12:.1f}" font-size="9" font-weight="bold" text-anchor="middle">{html(device)}</text></g>\n')
    for g, (group, sheets, members, differ) in enumerate(groups):
        x0, w = gx[g], group_width[g]
        name = f"{group[0]} \u2026 {group[-1]}"
        svg.add(f'<g class="box group" data-group="{g + 1}" data-tier="2"><title>{html(name)}: '
                f"{plural(len(members), 'device')} under the top tier, {plural(len(group), 'bottom device')}"
                f"{', ' + plural(differ, 'difference') + ' from the plan' if differ else ''}</title>"
                f'<rect class="frame" x="{x0:.1f}" y="{group_y:.1f}" width="{w:.1f}" height="{group_height}" '
                'fill="#f4f4f4" '
                f'stroke="{"#d62728" if differ else "#444444"}" stroke-width="{2 if differ else 1}"/>'
                f'<text x="{x0 + 5:.1f}" y="{group_y + 12:.1f}" font-size="9" font-weight="bold">{html(shown(name, 30))}'
                f'</text><text x="{x0 + 5:.1f}" y="{group_y + 24:.1f}" font-size="8">'
                f"{plural(len(members), 'device')}{', ' + str(differ) + ' differ' if differ else ''}; "
                f"{'sheet' if len(sheets) == 1 else 'sheets'}:</text>")
        for j, k in enumerate(sheets):
            row, column = divmod(j, SHEETS_PER_ROW)
            svg.add(f'<a xlink:href="{html(basename(sheet_name(out, k)))}.svg"><title>sheet {k}</title>'
                    f'<text x="{x0 + 5 + 23 * column:.1f}" y="{group_y + 36 + 12 * row:.1f}" font-size="8" '
                    f'fill="#1f4fbf">{"sheet " if len(sheets) == 1 else ""}{k}</text></a>')
        svg.add("</g>\n")
    bottom = group_y + group_height + 40
    if rest:
        picture = Picture(fleet, tiers, [], marks, rest)
        bottom = picture.place_rest(bottom, width)
        picture.draw(svg)
    write(out + ".svg", svg, (width + 2 * MARGIN, bottom + MARGIN))


def port_table(fleet, tiers, out):
    """OUT-ports.txt: each port of each device of the tiers and what it joins, in natural
    order, with the sheet the device is drawn on."""
    sheet = {}
    for k, devices in enumerate(tiers.sheets, 1):
        for d in devices:
            sheet.setdefault(d, k)
    rows = [("DEVICE", "TIER", "PORT", "PEER", "PEER PORT", "SHEET", "")]
    peers = {}
    for key, heard in fleet.links.items():
        a, b = ends_of(key)
        one = "one-sided" if len(heard) < 2 else ""
        peers.setdefault(a, []).append((b, one))
        if a != b:
            peers.setdefault(b, []).append((a, one))
    for device in sorted(tiers.level, key=lambda d: (-tiers.level[d], natural(d))):
        for port in sorted(fleet.nodes[device]["ports"], key=natural):
            for peer, note in sorted(peers.get((device, port), [(("-", "-"), "")]), key=lambda p: end_key(p[0])):
                rows.append((device, str(tiers.count - tiers.level[device]), port, peer[0], peer[1],
                             str(sheet.get(device, "")), note))
    widths = [max(len(r[i]) for r in rows) for i in range(len(rows[0]))]
    with open(out + "-ports.txt", "w", encoding="utf-8") as f:
        for r in rows:
            f.write("  ".join(c.ljust(w) for c, w in zip(r, widths)).rstrip() + "\n")


def render_other_formats(out, formats):
    """OUT.png (and any other format but svg) from OUT.svg, by librsvg's rsvg-convert, when
    it is installed; the sheets stay SVG."""
    others = [fmt for fmt in formats if fmt != "svg"]
    if others and shutil.which("rsvg-convert") is None:
        print(f"tav-topology: no rsvg-convert (Debian package librsvg2-bin): {out}.svg only", file=sys.stderr)
        return
    for fmt in others:
        subprocess.run(["rsvg-convert", "-f", fmt, "-o", f"{out}.{fmt}", f"{out}.svg"], check=True)
