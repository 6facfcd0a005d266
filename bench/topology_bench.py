#!/usr/bin/env python3
"""tav-topology's segment pictures, timed against the Graphviz layout of the same fleet in
the same run: one bridge of 250 and of 1,000 appliances (with two direct links), and 70 on
two bridges that share ten. Each figure is the median of three drawings (SVG and PNG), the
fleet built in memory so that reading it is not timed.

  bench/topology_bench.py [RUNS=3]
"""

import os
import statistics
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.realpath(__file__)), "..", "tools"))
from tav_topology import bus, fabric, graphviz  # noqa: E402
from tav_topology.fleet import Fleet  # noqa: E402


def one_bridge(count):
    fleet = Fleet()
    fleet.segment([(f"node-{i}", "eth0") for i in range(1, count + 1)], {})
    fleet.link(("node-1", "eth1"), "eth1", ("node-2", "eth1"))
    fleet.link(("node-5", "eth3"), "eth3", ("node-240", "eth3"))
    return fleet


def two_bridges():
    fleet = Fleet()
    fleet.segment([(f"node-{i}", "eth0") for i in range(1, 41)], {})
    fleet.segment([(f"node-{i}", "eth1") for i in range(31, 51)] + [(f"node-{i}", "eth0") for i in range(51, 71)], {})
    fleet.link(("node-3", "eth3"), "eth3", ("node-45", "eth3"))
    return fleet


def timed(draw, runs):
    took = []
    for _ in range(runs):
        start = time.perf_counter()
        draw()
        took.append(time.perf_counter() - start)
    return statistics.median(took)


def main():
    runs = int(sys.argv[1]) if len(sys.argv) > 1 else 3
    work = tempfile.mkdtemp(prefix="topology-bench.")
    print(f"| {'fleet':<28} | {'segment layout':>14} | {'Graphviz':>10} | {'ratio':>5} |")
    print(f"|{'-' * 30}|{'-' * 16}|{'-' * 12}|{'-' * 7}|")
    for name, fleet in (("one bridge of 250", one_bridge(250)), ("one bridge of 1,000", one_bridge(1000)),
                        ("70 on two bridges", two_bridges())):
        out = os.path.join(work, name.replace(" ", "-").replace(",", ""))

        def ours():
            bus.draw_bus(fleet, {}, None, "bench", out)
            fabric.render_other_formats(out, ["svg", "png"])

        def theirs():
            dot, own = graphviz.dot_text(fleet, "bench", {})
            graphviz.render(dot, own, out + "-graphviz", ["svg", "png"])

        a, b = timed(ours, runs), timed(theirs, runs)
        print(f"| {name:<28} | {a * 1000:11.0f} ms | {b * 1000:7.0f} ms | {a / b:5.2f} |")
    print(f"pictures in {work}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
