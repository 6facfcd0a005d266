#!/usr/bin/env python3
"""The scale test's figures, from Prometheus alone (its HTTP API at the given URL).

  scale_check.py URL count EXPR              how many series EXPR has now
  scale_check.py URL converged N SINCE       seconds from SINCE (Unix time) until every
                                             appliance showed N-1 neighbours
  scale_check.py URL value EXPR              EXPR's one value now (0 when it has none)
  scale_check.py URL expiry STOPPED KEPT HOLD
                                             for each stopped appliance and each observer
                                             that ran throughout: when its entry went,
                                             against when it was due
  scale_check.py URL rss SINCE KEEP_FILE     RSS of the appliances never stopped since SINCE

Each prints one line of figures, which the scale test holds against its bounds.
"""

import json
import statistics
import sys
import time
import urllib.parse
import urllib.request


def query(base, expr, at=None):
    params = {"query": expr}
    if at is not None:
        params["time"] = f"{at:.3f}"
    with urllib.request.urlopen(base + "/api/v1/query?" + urllib.parse.urlencode(params), timeout=120) as r:
        body = json.load(r)
    if body["status"] != "success":
        raise SystemExit(f"query {expr}: {body.get('error')}")
    return body["data"]["result"]


def raw_samples(base, expr, since):
    """Every sample of EXPR's series from SINCE to now: {labels tuple: [(t, value)]}."""
    now = time.time()
    window = int(now - since) + 2
    out = {}
    for series in query(base, f"{expr}[{window}s]", now):
        key = tuple(sorted(series["metric"].items()))
        out[key] = [(float(t), float(v)) for t, v in series["values"] if float(t) >= since]
    return out


def count(base, expr):
    print(len(query(base, expr)))


def value(base, expr):
    result = query(base, expr)
    print(f"{float(result[0]['value'][1]):.0f}" if result else "0")


def converged(base, n, since):
    firsts = []
    for labels, samples in raw_samples(base, "tav_neighbours", since).items():
        # The first sample from which on the appliance lists all the others.
        first = None
        for t, v in samples:
            if v == n - 1:
                first = first if first is not None else t
            else:
                first = None
        if first is not None:
            firsts.append(first - since)
    if len(firsts) < n:
        print(f"only {len(firsts)} of {n} appliances list {n - 1} neighbours")
        return 1
    print(f"{max(firsts):.2f} {statistics.median(firsts):.2f}")
    return 0


def expiry(base, stopped_file, kept_file, hold):
    """stopped_file: lines 'DEVICE_ID STOP_TIME'. An entry is due at the last sample before
    the stop plus its seconds left then (a whole number, so up to 1 s early). Where the
    daemons do not export the seconds left, the entry's info series tells when it went,
    and it is due one hold time after the stop, less the time since the stopped one's
    last advertisement (up to an interval): the last field says which ("left" or "info")."""
    stops = {}
    with open(stopped_file) as f:
        for line in f:
            device, at = line.split()
            stops[device] = float(at)
    with open(kept_file) as f:
        kept = set(f.read().split())
    since = min(stops.values()) - 30
    offsets, pairs = [], 0
    source = "left"
    series = raw_samples(base, "tav_neighbour_seconds_left", since)
    if not series:
        source = "info"
        series = {labels: [(t, hold) for t, _ in samples]
                  for labels, samples in raw_samples(base, "tav_neighbour_info", since).items()}
    for labels, samples in series.items():
        device = dict(labels).get("device_id")
        if device not in stops or dict(labels).get("instance") not in kept or not samples:
            continue
        before = [(t, v) for t, v in samples if t <= stops[device]]
        after = [(t, v) for t, v in samples if t > stops[device]]
        if not before:
            continue
        pairs += 1
        t0, left = before[-1]
        due = t0 + left if source == "left" else stops[device] + hold
        last_seen = (after or before)[-1][0]
        # Gone between its last sample and the next scrape (one scrape interval later).
        offsets.append(last_seen - due)
    if not pairs:
        print("no entries of stopped appliances were seen")
        return 1
    print(f"{pairs} {min(offsets):.2f} {max(offsets):.2f} {source}")
    return 0


def rss(base, since, keep_file):
    with open(keep_file) as f:
        keep = set(f.read().split())
    growth, sizes = [], []
    for labels, samples in raw_samples(base, "process_resident_memory_bytes", since).items():
        if dict(labels).get("instance") not in keep or len(samples) < 2:
            continue
        first, last = samples[0][1], samples[-1][1]
        sizes.append(last)
        growth.append(max(v for _, v in samples) - first)
    print(f"{len(sizes)} {statistics.median(sizes) / 1024:.0f} {max(sizes) / 1024:.0f} {max(growth) / 1024:.0f}")
    return 0


def main(argv):
    base, command, args = argv[1].rstrip("/"), argv[2], argv[3:]
    if command == "count":
        return count(base, args[0]) or 0
    if command == "converged":
        return converged(base, int(args[0]), float(args[1]))
    if command == "value":
        return value(base, args[0]) or 0
    if command == "expiry":
        return expiry(base, args[0], args[1], float(args[2]))
    if command == "rss":
        return rss(base, float(args[0]), args[1])
    raise SystemExit(f"unknown command {command}")


if __name__ == "__main__":
    sys.exit(main(sys.argv))
