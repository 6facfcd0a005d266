"""Where the links come from: a Prometheus server that scrapes the daemons, asked in pieces
that each answer quickly, or `tavctl neighbours --json` outputs; and the fleet read from
either, segments first."""

import json
import os
import re
import urllib.parse
import urllib.request

from .fleet import Fleet

# Ports that all hear each other are one segment from this many on.
SEGMENT_FROM = 3
# The most neighbour series one query asks for.
SERIES_PER_QUERY = 5000


class Neighbour:
    """One neighbour as a local port hears it."""

    def __init__(self, local, interface, remote, platform, capabilities):
        self.local, self.interface, self.remote = local, interface, remote
        self.platform, self.capabilities = platform, capabilities


class JsonSource:
    """`tavctl neighbours --json` outputs, all in memory."""

    def __init__(self, files):
        self.name = f"{len(files)} tavctl outputs"
        self.devices = []
        self.heard = []  # Neighbour
        for argument in files:
            name, _, path = argument.rpartition("=")
            if not name:
                name = os.path.splitext(os.path.basename(path))[0]
            with open(path, encoding="utf-8") as f:
                neighbours = json.load(f)
            self.devices.append((name, ""))
            for n in neighbours:
                interface = n.get("interface", "")
                self.heard.append(Neighbour((name, interface), interface, (n.get("device_id", ""), n.get("port", "")),
                                            n.get("platform", ""), ",".join(n.get("capabilities", []))))
        self.queries = 0
        self.by_local = None

    def appliances(self):
        return self.devices

    def port_counts(self):
        counts = {}
        for n in self.heard:
            interface, count = counts.get(n.local, (n.interface, 0))
            counts[n.local] = (interface, count + 1)
        return counts

    def heard_counts(self):
        counts = {}
        for n in self.heard:
            counts[n.remote] = counts.get(n.remote, 0) + 1
        return counts

    def neighbours(self, ends):
        if self.by_local is None:
            self.by_local = {}
            for n in self.heard:
                self.by_local.setdefault(n.local, []).append(n)
        return [n for end in dict.fromkeys(ends) for n in self.by_local.get(end, ())]


def alternatives(texts):
    return "|".join(re.escape(t) for t in sorted(texts))


def promql_text(text):
    return '"' + text.replace("\\", "\\\\").replace('"', '\\"').replace("\n", "\\n") + '"'


class PrometheusSource:
    """A Prometheus server that scrapes the daemons. Every query is an aggregation or asks
    for the neighbours of a few appliances, so that each answers quickly however large the
    fleet; the time allowed grows with the fleet."""

    def __init__(self, base):
        self.base = base.rstrip("/")
        self.name = base
        self.timeout = 30.0
        self.queries = 0
        self.local = {}  # (job, instance) -> the device ID the scraped appliance advertises
        self.where = {}  # a local end -> (job, instance, interface)

    def query(self, promql):
        self.queries += 1
        arguments = urllib.parse.urlencode({"query": promql, "timeout": f"{self.timeout:.0f}s"})
        try:
            with urllib.request.urlopen(f"{self.base}/api/v1/query?{arguments}", timeout=self.timeout + 5) as answer:
                body = json.load(answer)
        except OSError as e:
            raise SystemExit(f"tav-topology: {self.base}: {promql}: {e}")
        if body.get("status") != "success":
            raise SystemExit(f"tav-topology: Prometheus refused {promql}: {body.get('error')}")
        return body["data"]["result"]

    def appliances(self):
        found = []
        for series in self.query("tav_device_info"):
            m = series["metric"]
            self.local[(m.get("job", ""), m.get("instance", ""))] = m.get("device_id", "")
            found.append((m.get("device_id", ""), m.get("platform", "")))
        # Every neighbour of every appliance is read at most once or twice in all.
        self.timeout = 30.0 + 0.05 * len(found)
        return found

    def local_device(self, m):
        return m.get("local_device_id") or self.local.get((m.get("job", ""), m.get("instance", "")))

    def port_counts(self):
        counts = {}
        for series in self.query("count by (job, instance, local_device_id, interface, local_port) (tav_neighbour_info)"):
            m = series["metric"]
            device = self.local_device(m)
            if device is None:
                continue  # a target not scraped whole yet
            end = (device, m.get("local_port") or m.get("interface", ""))
            self.where[end] = (m.get("job", ""), m.get("instance", ""), m.get("interface", ""))
            counts[end] = (m.get("interface", ""), int(float(series["value"][1])))
        return counts

    def heard_counts(self):
        return {(s["metric"].get("device_id", ""), s["metric"].get("port", "")): int(float(s["value"][1]))
                for s in self.query("count by (device_id, port) (tav_neighbour_info)")}

    def neighbours(self, ends):
        by_job = {}
        for end in ends:
            job, instance, interface = self.where[end]
            instances, interfaces = by_job.setdefault(job, (set(), set()))
            instances.add(instance)
            interfaces.add(interface)
        wanted = set(ends)
        found = []
        for job, (instances, interfaces) in sorted(by_job.items()):
            selector = ",".join([f"job={promql_text(job)}", f"instance=~{promql_text(alternatives(instances))}",
                                 f"interface=~{promql_text(alternatives(interfaces))}"])
            for series in self.query(f"tav_neighbour_info{{{selector}}}"):
                m = series["metric"]
                device = self.local_device(m)
                local = (device, m.get("local_port") or m.get("interface", ""))
                if local in wanted:
                    found.append(Neighbour(local, m.get("interface", ""), (m.get("device_id", ""), m.get("port", "")),
                                           m.get("platform", ""), m.get("capabilities", "")))
        return found


def hears_all(rows, end, members):
    heard = {n.remote for n in rows if n.local == end}
    return heard == members - {end}


def read_fleet(source):
    """Segments first: the port that hears the most, and the ends it hears, are one segment
    when each of them that a scraped appliance reports on hears as many ends as the segment
    has others and is heard by each other such port, each of the others (a device that is
    not scraped) is heard by all of those ports, and two of them hear exactly the others.
    What no segment explains is read appliance by appliance, a few at a time."""
    fleet = Fleet()
    scraped = set()
    for device, platform in source.appliances():
        fleet.node(device, platform)
        scraped.add(device)
    ports = source.port_counts()
    heard = source.heard_counts()
    explained = set()

    def keep(rows):
        for n in rows:
            fleet.node(n.remote[0], n.platform, n.capabilities)

    for end, (_, count) in sorted(ports.items(), key=lambda item: (-item[1][1], item[0])):
        if end in explained or count < SEGMENT_FROM - 1:
            continue
        rows = source.neighbours([end])
        members = {end} | {n.remote for n in rows}
        size = len(members)
        reporting = {m for m in members if m[0] in scraped}
        counted = len(reporting) >= 2 and all(
            ports.get(m, ("", 0))[1] == size - 1 and heard.get(m, 0) == len(reporting) - 1 if m in reporting
            else heard.get(m, 0) == len(reporting) for m in members)
        second = min(reporting - {end}) if counted else None
        if counted:
            rows += source.neighbours([second])
        if counted and hears_all(rows, end, members) and hears_all(rows, second, members) and not members & explained:
            keep(rows)
            fleet.segment(members, {m: ports[m][0] for m in reporting})
            explained |= members
    rest = sorted(end for end in ports if end not in explained)
    batch, series = [], 0
    for end in rest + [None]:
        if end is not None and series + ports[end][1] <= SERIES_PER_QUERY:
            batch.append(end)
            series += ports[end][1]
            continue
        if batch:
            rows = source.neighbours(batch)
            keep(rows)
            for n in rows:
                fleet.link(n.local, n.interface, n.remote)
        batch, series = ([end], ports[end][1]) if end is not None else ([], 0)
    return fleet
