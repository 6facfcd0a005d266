"""Tiers: whether the point-to-point links form a fabric, whose devices fall into tiers with
every link between two neighbouring tiers (spines and leaves; core, aggregation and access),
and the sheets a large one is drawn on.

A component of the links is a fabric when it is bipartite and has a cycle (some pair of
devices joined by two paths, as every leaf joined to two spines is): a chain or a tree is no
fabric and Graphviz draws it better. Its bottom tier is the devices with the fewest
neighbours (on the side of the component where most devices have fewer), each other
device's tier its distance from them.
"""

from .fleet import ends_of, natural

# A port's width in the picture, and about the width of a sheet a screen shows whole: a
# sheet holds as many bottom devices, with the devices above that they reach, as fit it
# (from 4 to 32); a fabric with more is drawn on several sheets and an overview.
PORT_WIDTH = 11
SHEET_WIDTH = 1800


def device_graph(fleet):
    """Each device's neighbour devices over point-to-point links (a device's link to itself
    joins nothing)."""
    graph = {}
    for key in fleet.links:
        a, b = ends_of(key)
        if a[0] != b[0]:
            graph.setdefault(a[0], set()).add(b[0])
            graph.setdefault(b[0], set()).add(a[0])
    return graph


def components(graph, devices):
    left, found = set(devices), []
    for start in sorted(devices, key=natural):
        if start not in left:
            continue
        left.discard(start)
        members, todo = [start], [start]
        while todo:
            for peer in graph[todo.pop()]:
                if peer in left:
                    left.discard(peer)
                    members.append(peer)
                    todo.append(peer)
        found.append(members)
    return found


def core_of(graph, members):
    """The members left when devices with one neighbour are taken away, again and again
    (servers on a leaf, a chain hanging off the fabric): those on a cycle, and the paths
    between them."""
    degree = {m: len(graph[m]) for m in members}
    todo = [m for m in members if degree[m] <= 1]
    gone = set(todo)
    while todo:
        for peer in graph[todo.pop()]:
            if peer not in gone:
                degree[peer] -= 1
                if degree[peer] <= 1:
                    gone.add(peer)
                    todo.append(peer)
    return [m for m in members if m not in gone]


def levels_of(graph, members):
    """Each member's tier (0 the bottom), or None when the component is no fabric. A
    device with one neighbour off the core is in the tier under that neighbour (a leaf
    that lost all its cables but one), or in none when that is the bottom (a server)."""
    core = core_of(graph, members)
    if len(core) < 4:
        return None  # a tree, or a cycle too small to be tiers
    in_core = set(core)
    inner = {m: graph[m] & in_core for m in core}
    colour = {core[0]: 0}
    todo = [core[0]]
    while todo:
        device = todo.pop()
        for peer in inner[device]:
            if peer not in colour:
                colour[peer] = 1 - colour[device]
                todo.append(peer)
            elif colour[peer] == colour[device]:
                return None
    sides = [[m for m in core if colour[m] == c] for c in (0, 1)]
    typical = [quartile([len(inner[m]) for m in side]) for side in sides]
    bottom = sides[0] if typical[0] <= typical[1] else sides[1]
    # The bottom tier: its side's devices with about as few neighbours as most of them
    # (a leaf that lost a cable stays a leaf; a core switch with many is no access switch).
    most = 1.5 * min(typical)
    level = {m: 0 for m in bottom if len(inner[m]) <= most}
    todo = sorted(level, key=natural)
    while todo:
        following = []
        for device in todo:
            for peer in sorted(inner[device], key=natural):
                if peer not in level:
                    level[peer] = level[device] + 1
                    following.append(peer)
        todo = following
    for device in members:
        if device not in level and len(graph[device]) == 1:
            above = level.get(next(iter(graph[device])), 0)
            if above > 0:
                level[device] = above - 1
    return level


def quartile(values):
    """The value a quarter of the way up."""
    return sorted(values)[len(values) // 4]


class Tiers:
    """The tier of each device of the fabric (0 the bottom), and its sheets: lists of devices,
    each a group of bottom devices (a pod's, when the tiers under the top one fall apart into
    pods) with every device above them that they reach."""

    def __init__(self, graph, level):
        self.graph = graph
        self.level = level
        self.count = max(level.values()) + 1
        self.tier_lists = None
        most = max((len(graph[d]) for d, lv in level.items() if lv == 0), default=1)
        self.per_sheet = max(4, min(32, int(SHEET_WIDTH // (PORT_WIDTH * most + 16))))
        self.groups = self.pods()
        self.sheets = self.cut_sheets()

    def tier(self, k):
        """Tier K from the top, its devices in natural order."""
        if self.tier_lists is None:
            self.tier_lists = [[] for _ in range(self.count)]
            for device in sorted(self.level, key=natural):
                self.tier_lists[self.count - 1 - self.level[device]].append(device)
        return self.tier_lists[k]

    def pods(self):
        """The bottom devices grouped by pod: the parts the fabric falls into without its top
        tier, when it falls apart into parts of more than one device; else one group."""
        top = self.count - 1
        below = [d for d, lv in self.level.items() if lv < top]
        sub = {d: {p for p in self.graph[d] if self.level.get(p, top) < top} for d in below}
        parts = components(sub, below)
        bottoms = [sorted((d for d in part if self.level[d] == 0), key=natural) for part in parts]
        if self.count < 3 or all(len(part) == 1 for part in parts):
            return self.chunks(sorted((d for d in self.level if self.level[d] == 0), key=natural))
        return sorted((b for b in bottoms if b), key=lambda b: natural(b[0]))

    def cut_sheets(self):
        bottom = sum(len(g) for g in self.groups)
        if bottom <= self.per_sheet:
            return [sorted(self.level, key=natural)]
        return [self.with_above(chunk) for group in self.groups for chunk in self.chunks(group)]

    def chunks(self, devices):
        """DEVICES in as few parts as hold at most per_sheet each, their sizes one apart."""
        count = -(-len(devices) // self.per_sheet)
        size, more = divmod(len(devices), count)
        parts, at = [], 0
        for k in range(count):
            parts.append(devices[at:at + size + (1 if k < more else 0)])
            at += len(parts[-1])
        return parts

    def with_above(self, devices):
        shown, todo = set(devices), list(devices)
        while todo:
            device = todo.pop()
            for peer in self.graph[device]:
                if self.level.get(peer, -1) > self.level[device] and peer not in shown:
                    shown.add(peer)
                    todo.append(peer)
        return sorted(shown, key=natural)

    def sheet_of_bottom(self):
        """Each bottom device's sheet number (from 1)."""
        return {d: k + 1 for k, sheet in enumerate(self.sheets) for d in sheet if self.level[d] == 0}


def find_tiers(fleet):
    """The fabric's tiers, or None when no component of the links forms tiers."""
    graph = device_graph(fleet)
    level = {}
    for members in components(graph, graph):
        if len(members) < 4:
            continue
        found = levels_of(graph, members)
        if found is None:
            continue
        level.update(found)
    if not level:
        return None
    fabric_graph = {d: {p for p in graph[d] if p in level} for d in level}
    return Tiers(fabric_graph, level)
