#!/usr/bin/env python3
"""Stands in for a Prometheus server that scrapes a made-up fleet, so that tav-topology can
be tried at sizes no test machine runs as daemons. It answers /api/v1/query for the
instant queries the tool makes: a metric name with label matchers (=, !=, =~, !~), and
"count by (LABELS) (EXPR)". Each query's text goes to the log, one line each.

The fleet is a JSON file: {"appliances": N, "segments": [[[I, "eth0"], ...], ...],
"links": [[[I, "eth1"], [J, "eth1"]], ...], "one_sided": [[[I, "eth2"], [J, "eth2"]]],
"local_device_id": true}: appliance I is node-I, scraped as job "tav" at 10.X.Y.1:9464;
each segment's ports all hear each other; a link's two ports hear each other, a one-sided
link's first hears the second only; "unscraped": [I, ...] are heard but not scraped (their
metrics are off, or they run another agent). With local_device_id, every neighbour series names its
local appliance, as newer daemons write it. With --openmetrics it writes the series for
promtool's backfill instead, so that a real Prometheus holds them.
"""

import argparse
import http.server
import json
import re
import sys
import urllib.parse


def device(i):
    return f"node-{i}"


def instance(i):
    return f"10.{i // 250}.{i % 250 + 1}.1:9464"


class Fleet:
    def __init__(self, fleet):
        self.count = fleet["appliances"]
        self.local_device_id = fleet.get("local_device_id", False)
        self.unscraped = set(fleet.get("unscraped", []))
        self.heard = {}  # appliance -> [(interface, remote appliance, remote port)]
        for members in fleet.get("segments", []):
            for i, port in members:
                self.heard.setdefault(i, []).extend((port, j, p) for j, p in members if (j, p) != (i, port))
        for (i, a), (j, b) in fleet.get("links", []):
            self.heard.setdefault(i, []).append((a, j, b))
            self.heard.setdefault(j, []).append((b, i, a))
        for (i, a), (j, b) in fleet.get("one_sided", []):
            self.heard.setdefault(i, []).append((a, j, b))

    def series(self, name, i):
        if i in self.unscraped:
            return
        base = {"job": "tav", "instance": instance(i)}
        if name == "tav_device_info":
            yield dict(base, __name__=name, device_id=device(i), platform="Synthetic")
        elif name == "tav_neighbour_info":
            for interface, j, port in self.heard.get(i, []):
                labels = dict(base, __name__=name, interface=interface, local_port=interface, device_id=device(j),
                              port=port, address=f"10.{j // 250}.{j % 250 + 1}.1", platform="Synthetic",
                              capabilities="Router" if j % 10 == 0 else "Host")
                if self.local_device_id:
                    labels["local_device_id"] = device(i)
                yield labels


MATCHER = re.compile(r'\s*(\w+)\s*(=~|!~|!=|=)\s*"((?:[^"\\]|\\.)*)"\s*,?')
SELECTOR = re.compile(r"^\s*(\w+)\s*(?:\{(.*)\})?\s*$", re.S)
COUNT = re.compile(r"^\s*count\s+by\s*\(([^)]*)\)\s*\((.*)\)\s*$", re.S)


def unquote(text):
    return re.sub(r"\\(.)", lambda m: {"n": "\n"}.get(m.group(1), m.group(1)), text)


def matchers(text):
    found, at = [], 0
    while at < len(text.strip()):
        m = MATCHER.match(text, at)
        if not m:
            raise ValueError(f"bad matchers: {text}")
        found.append((m.group(1), m.group(2), unquote(m.group(3))))
        at = m.end()
    return found


def matches(labels, tests):
    for name, op, value in tests:
        have = labels.get(name, "")
        if op == "=" and have != value or op == "!=" and have == value:
            return False
        if op == "=~" and not re.fullmatch(value, have) or op == "!~" and re.fullmatch(value, have):
            return False
    return True


def select(fleet, text):
    m = SELECTOR.match(text)
    if not m:
        raise ValueError(f"not a selector: {text}")
    tests = matchers(m.group(2) or "")
    # The scrape labels first, so that a query about a few appliances looks at those only.
    scrape = [t for t in tests if t[0] in ("job", "instance")]
    for i in range(fleet.count):
        if matches({"job": "tav", "instance": instance(i)}, scrape):
            yield from (s for s in fleet.series(m.group(1), i) if matches(s, tests))


def evaluate(fleet, text):
    m = COUNT.match(text)
    if not m:
        return [(s, 1) for s in select(fleet, text)]
    by = [label.strip() for label in m.group(1).split(",") if label.strip()]
    groups = {}
    for s in select(fleet, m.group(2)):
        key = tuple((label, s[label]) for label in by if label in s)
        groups[key] = groups.get(key, 0) + 1
    return [(dict(key), n) for key, n in groups.items()]


def handler(fleet, log):
    class Handler(http.server.BaseHTTPRequestHandler):
        def do_GET(self):
            url = urllib.parse.urlparse(self.path)
            query = urllib.parse.parse_qs(url.query).get("query", [""])[0]
            log.write(query + "\n")
            log.flush()
            try:
                result = [{"metric": labels, "value": [0, str(value)]} for labels, value in evaluate(fleet, query)]
                body = {"status": "success", "data": {"resultType": "vector", "result": result}}
            except ValueError as e:
                body = {"status": "error", "error": str(e)}
            data = json.dumps(body).encode()
            self.send_response(200)
            self.send_header("Content-Type", "application/json")
            self.send_header("Content-Length", str(len(data)))
            self.end_headers()
            self.wfile.write(data)

        def log_message(self, *args):
            pass

    return Handler


def openmetrics_text(labels):
    return "{" + ",".join(f'{k}="{v}"' for k, v in labels.items() if k != "__name__") + "}"


def write_openmetrics(fleet, path, timestamp):
    """The fleet's series as one sample each at TIMESTAMP, for promtool's backfill."""
    with open(path, "w", encoding="utf-8") as out:
        for name in ("tav_device_info", "tav_neighbour_info"):
            out.write(f"# TYPE {name} gauge\n")
            for i in range(fleet.count):
                for labels in fleet.series(name, i):
                    out.write(f"{name}{openmetrics_text(labels)} 1 {timestamp}\n")
        out.write("# EOF\n")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("fleet")
    parser.add_argument("--port-file", help="where the port it listens on is written")
    parser.add_argument("--log")
    parser.add_argument("--openmetrics", metavar="FILE", help="write the series to FILE instead of serving them")
    parser.add_argument("--timestamp", type=int, default=0, help="their time, in seconds")
    args = parser.parse_args()
    with open(args.fleet, encoding="utf-8") as f:
        fleet = Fleet(json.load(f))
    if args.openmetrics:
        write_openmetrics(fleet, args.openmetrics, args.timestamp)
        return 0
    if not args.port_file or not args.log:
        parser.error("--port-file and --log are needed to serve")
    with open(args.log, "a", encoding="utf-8") as log:
        server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler(fleet, log))
        with open(args.port_file, "w", encoding="utf-8") as f:
            f.write(str(server.server_address[1]))
        server.serve_forever()
    return 0


if __name__ == "__main__":
    sys.exit(main())
