"""The fleet as read: appliances with their ports, links between two ports, segments of
ports that all hear each other; and the small helpers both renderers share."""

import functools
import re

STYLES = [  # capability, fill colour of the box's title: the first capability an appliance has
    ("Router", "#9ecae1"),
    ("Switch", "#a1d99b"),
    ("Trans-Bridge", "#a1d99b"),
    ("Host", "#ffffff"),
]
OTHER_STYLE = ("other or unknown", "#d9d9d9")


class Fleet:
    """Appliances with their ports, links between two ports, and segments of ports."""

    def __init__(self):
        self.nodes = {}  # device ID -> {"platform", "capabilities", "ports": {port: interface}}
        self.links = {}  # frozenset of two (device, port) ends -> set of devices that heard it
        self.segments = []  # sorted lists of (device, port) ends

    def node(self, device, platform="", capabilities=""):
        known = self.nodes.get(device)
        if known is None:
            known = self.nodes[device] = {"platform": "", "capabilities": "", "ports": {}}
        if platform and not known["platform"]:
            known["platform"] = platform
        if capabilities and not known["capabilities"]:
            known["capabilities"] = capabilities
        return known

    def port(self, end, interface=""):
        ports = self.node(end[0])["ports"]
        if interface or end[1] not in ports:
            ports[end[1]] = interface or ports.get(end[1], "")

    def link(self, local, interface, remote):
        self.port(local, interface)
        self.port(remote)
        self.links.setdefault(frozenset([local, remote]), set()).add(local[0])

    def segment(self, ends, interfaces):
        for end in ends:
            self.port(end, interfaces.get(end, ""))
        self.segments.append(sorted(ends))

    def one_sided(self):
        return sum(1 for heard in self.links.values() if len(heard) < 2)

    def pairs(self):
        return len(self.links) + sum(len(s) * (len(s) - 1) // 2 for s in self.segments)


def ends_of(key):
    """A link's two ends in order (a port heard on itself is one end twice)."""
    if len(key) == 1:
        return (next(iter(key)),) * 2
    a, b = key
    return (a, b) if a <= b else (b, a)


@functools.lru_cache(maxsize=None)
def natural(text):
    """node-2 before node-10, l2 before l10."""
    return tuple(int(part) if part.isdigit() else part for part in re.split(r"(\d+)", text))


def end_key(end):
    return (natural(end[0]), natural(end[1]))


def end_text(end):
    return f"{end[0]}:{end[1]}"


def link_text(a, b):
    return f"{end_text(a)} -- {end_text(b)}"


def colour_of(capabilities):
    words = capabilities.split(",") if capabilities else []
    for name, colour in STYLES:
        if name in words:
            return colour
    return OTHER_STYLE[1]


def html(text):
    return text.replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;").replace('"', "&quot;")


def plural(count, word):
    return f"{count} {word}{'' if count == 1 else 's'}"
