"""The cabling plan: a file of intended links, one a line,

    spine-1:Ethernet1 -- leaf-1:Ethernet49
    "rack 3 pdu":"port 1" -- leaf-3:mgmt     # a name with spaces or a colon in quotes

held against the links tav sees. Blank lines and comments (# or //) are skipped, and so are
the lines that open and close a Graphviz graph ("graph plan {", "}"), a trailing ";" and a
trailing "[...]", so that a Graphviz file of such edges is a plan too. A port is planned at
most once (a port takes one cable).

Each planned link is found (heard from either end, or both ends on one segment), miswired
(an end is heard joined to another port), or missing (neither end hears anything); each link
seen on a device the plan names and not planned is unplanned. Links between two devices the
plan does not name are out of its reach.
"""

import json
import re

from .fleet import end_key, end_text, ends_of, link_text, natural

FOUND, MISWIRED, MISSING, UNPLANNED = "found", "miswired", "missing", "unplanned"
STATUSES = [FOUND, MISWIRED, MISSING, UNPLANNED]

_NAME = r'"(?:[^"\\]|\\.)*"|[^\s:"\[;]+'
_PORT = r'"(?:[^"\\]|\\.)*"|[^\s"\[;]+'
_END = rf"({_NAME})\s*:\s*({_PORT})"
_LINE = re.compile(rf"^\s*{_END}\s*--\s*{_END}\s*(?:\[[^\]]*\])?\s*;?\s*$")
_GRAPH = re.compile(r"^\s*(?:strict\s+)?graph\b[^{]*\{\s*$|^\s*\}\s*;?\s*$")


class PlanError(Exception):
    pass


def unquoted(text):
    if text.startswith('"'):
        return re.sub(r"\\(.)", r"\1", text[1:-1])
    return text


def quoted_name(text, port=False):
    """TEXT as the plan writes it: bare when the plan reads it back the same."""
    bare = r"[^\s\"\[;#]+" if port else r"[^\s:\"\[;#]+"
    if text and re.fullmatch(bare, text) and "//" not in text:
        return text
    return '"' + text.replace("\\", "\\\\").replace('"', '\\"') + '"'


def plan_line(a, b):
    return f"{quoted_name(a[0])}:{quoted_name(a[1], True)} -- {quoted_name(b[0])}:{quoted_name(b[1], True)}"


def strip_comment(line):
    """The line without a comment that starts outside quotes."""
    if "#" not in line and "//" not in line:
        return line
    inside = False
    for i, ch in enumerate(line):
        if ch == '"' and (i == 0 or line[i - 1] != "\\"):
            inside = not inside
        elif not inside and (ch == "#" or line.startswith("//", i)):
            return line[:i]
    return line


def read_plan(path):
    """The planned links, as sorted pairs of (device, port) ends, in file order."""
    links, where = [], {}
    with open(path, encoding="utf-8") as f:
        for number, raw in enumerate(f, 1):
            line = strip_comment(raw.rstrip("\n"))
            if not line.strip() or _GRAPH.match(line):
                continue
            m = _LINE.match(line)
            if not m:
                raise PlanError(f"{path}:{number}: not a link DEVICE:PORT -- DEVICE:PORT: {raw.strip()}")
            a = (unquoted(m.group(1)), unquoted(m.group(2)))
            b = (unquoted(m.group(3)), unquoted(m.group(4)))
            if a == b:
                raise PlanError(f"{path}:{number}: a port joined to itself: {raw.strip()}")
            for end in (a, b):
                if end in where:
                    raise PlanError(f"{path}:{number}: {end_text(end)} is planned twice (also on line {where[end]})")
                where[end] = number
            links.append(tuple(sorted([a, b])))
    return links


def write_plan(fleet, path):
    """The links seen, as a plan to start from."""
    lines = ["# The links tav saw, one a line: DEVICE:PORT -- DEVICE:PORT (tav-topology(1), PLAN)."]
    for key in sorted(fleet.links, key=lambda k: [end_key(e) for e in ends_of(k)]):
        a, b = ends_of(key)
        if a != b:
            lines.append(plan_line(a, b))
    with open(path, "w", encoding="utf-8") as f:
        f.write("\n".join(lines) + "\n")


class Check:
    """The plan held against a fleet: one row per planned link and per unplanned link seen."""

    def __init__(self, fleet, planned):
        self.planned = planned
        self.rows = []  # {"status", "planned": (a, b) or None, "seen": [(a, b), ...]}
        seen = {}  # end -> the ends it is seen linked to
        for key in fleet.links:
            a, b = ends_of(key)
            seen.setdefault(a, set()).add(b)
            seen.setdefault(b, set()).add(a)
        segment_of = {end: k for k, members in enumerate(fleet.segments) for end in members}
        planned_set = set(planned)
        for a, b in planned:
            if b in seen.get(a, ()) or segment_of.get(a, -1) == segment_of.get(b, -2):
                self.rows.append({"status": FOUND, "planned": (a, b), "seen": [(a, b)]})
                continue
            other = sorted({tuple(sorted([end, peer])) for end in (a, b) for peer in seen.get(end, ())},
                           key=lambda link: [end_key(e) for e in link])
            self.rows.append({"status": MISWIRED if other else MISSING, "planned": (a, b), "seen": other})
        devices = {end[0] for link in planned for end in link}
        unplanned = [link for link in map(ends_of, fleet.links) if link not in planned_set and link[0] != link[1]
                     and (link[0][0] in devices or link[1][0] in devices)]
        for link in sorted(unplanned, key=lambda k: [end_key(e) for e in k]):
            self.rows.append({"status": UNPLANNED, "planned": None, "seen": [link]})

    def counts(self):
        counts = {status: 0 for status in STATUSES}
        for row in self.rows:
            counts[row["status"]] += 1
        return counts

    def differs(self):
        return any(row["status"] != FOUND for row in self.rows)

    def marks(self):
        """For the picture: each planned link not found, and each seen link the plan lacks,
        with its status."""
        drawn = {}
        for row in self.rows:
            if row["status"] in (MISWIRED, MISSING):
                drawn[row["planned"]] = row["status"]
            elif row["status"] == UNPLANNED:
                drawn[row["seen"][0]] = UNPLANNED
        return drawn

    def summary(self):
        counts = self.counts()
        return f"planned {len(self.planned)} " + " ".join(f"{s} {counts[s]}" for s in STATUSES)

    def table(self, everything=False):
        rows = [r for r in self.rows if everything or r["status"] != FOUND]
        cells = [("STATUS", "PLANNED", "SEEN")]
        for r in rows:
            planned = link_text(*r["planned"]) if r["planned"] else "-"
            seen = "; ".join(link_text(*s) for s in r["seen"]) or "-"
            cells.append((r["status"], planned, seen))
        if not rows:
            return self.summary() + "\n"
        widths = [max(len(c[i]) for c in cells) for i in range(2)]
        lines = [f"{c[0]:<{widths[0]}}  {c[1]:<{widths[1]}}  {c[2]}".rstrip() for c in cells]
        return "\n".join(lines + [self.summary()]) + "\n"

    def json_text(self):
        def ends(link):
            return [{"device": e[0], "port": e[1]} for e in link]

        body = {"summary": dict(planned=len(self.planned), **self.counts()),
                "links": [{"status": r["status"], "planned": ends(r["planned"]) if r["planned"] else None,
                           "seen": [ends(s) for s in r["seen"]]} for r in self.rows]}
        return json.dumps(body, indent=1, ensure_ascii=False) + "\n"


def promql_text(text):
    return '"' + text.replace("\\", "\\\\").replace('"', '\\"').replace("\n", "\\n") + '"'


def constant_series(labels):
    """A PromQL expression that is one series with these labels and the value 1."""
    expr = "vector(1)"
    for name, value in labels:
        expr = f"label_replace({expr}, {promql_text(name)}, {promql_text(value.replace('$', '$$'))}, \"\", \"\")"
    return expr


def yaml_text(text):
    return json.dumps(text, ensure_ascii=False)


# The longest expression of a recording rule, in bytes.
EXPRESSION_MOST = 12000

PLAN_ALERTS = """
  - name: tav-plan-alerts
    rules:
      # A planned link end whose port hears nothing and is not heard by the planned peer
      # either: the cable is missing, its link down, or both ends silent.
      - alert: TavPlannedLinkMissing
        expr: |
          max without (plan_part) (tav:plan:link_end)
            unless on (local_device_id, local_port) tav:link:info
            unless on (local_device_id, local_port, device_id, port)
              label_replace(label_replace(label_replace(label_replace(label_replace(label_replace(
                tav:link:info, "far_device", "$1", "device_id", "(.*)"), "far_port", "$1", "port", "(.*)"),
                "device_id", "$1", "local_device_id", "(.*)"), "port", "$1", "local_port", "(.*)"),
                "local_device_id", "$1", "far_device", "(.*)"), "local_port", "$1", "far_port", "(.*)")
        for: 5m
        labels:
          severity: warning
        annotations:
          summary: "{{ $labels.local_device_id }}:{{ $labels.local_port }} hears nothing; planned to join {{ $labels.device_id }}:{{ $labels.port }}"

      # A planned port that hears another port than the plan names: a swapped or moved cable.
      - alert: TavLinkMiswired
        expr: |
          (tav:link:info unless on (local_device_id, local_port, device_id, port) tav:plan:link_end)
            and on (local_device_id, local_port) tav:plan:link_end
        for: 5m
        labels:
          severity: warning
        annotations:
          summary: "{{ $labels.local_device_id }}:{{ $labels.local_port }} joins {{ $labels.device_id }}:{{ $labels.port }}, which the plan does not say"

      # A link on a port the plan leaves free, of a device the plan names.
      - alert: TavLinkUnplanned
        expr: |
          (tav:link:info unless on (local_device_id, local_port) tav:plan:link_end)
            and on (local_device_id) tav:plan:link_end
        for: 5m
        labels:
          severity: info
        annotations:
          summary: "{{ $labels.local_device_id }}:{{ $labels.local_port }} joins {{ $labels.device_id }}:{{ $labels.port }}, on a port the plan leaves free"
"""


def rules_text(planned, source):
    """Prometheus rules for the plan: tav:plan:link_end, one series per planned link end
    (both ends' names, as tav:link:info has them), from one recording rule per device
    (or per part of a device with many ports, each expression short enough for every
    engine: VictoriaMetrics takes at most 16 KiB), and the alerts that hold tav:link:info
    against it."""
    by_device = {}
    for a, b in planned:
        by_device.setdefault(a[0], []).append((a, b))
        by_device.setdefault(b[0], []).append((b, a))
    lines = [f"# Made by tav-topology --plan {source} --plan-rules: the cabling plan as Prometheus rules",
             "# (tav-topology(1), PLAN). Load it beside tav-rules.yml, which records tav:link:info.",
             "groups:", "  - name: tav-plan", "    rules:"]
    for device in sorted(by_device, key=natural):
        parts, size = [[]], 0
        for local, peer in sorted(by_device[device], key=lambda e: end_key(e[0])):
            # The device's name is the rule's label: the expression sets the others.
            term = constant_series([("local_port", local[1]), ("device_id", peer[0]), ("port", peer[1])])
            if parts[-1] and size + len(term) > EXPRESSION_MOST:
                parts.append([])
                size = 0
            parts[-1].append(term)
            size += len(term) + 4
        for k, terms in enumerate(parts, 1):
            lines.append("      - record: tav:plan:link_end")
            lines.append("        expr: |")
            lines.extend(f"          {'or ' if i else ''}{term}" for i, term in enumerate(terms))
            part = f", plan_part: \"{k}\"" if len(parts) > 1 else ""
            lines.append(f"        labels: {{local_device_id: {yaml_text(device)}{part}}}")
    return "\n".join(lines) + "\n" + PLAN_ALERTS
