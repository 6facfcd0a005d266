#!/usr/bin/env python3
"""Writes the `tavctl neighbours --json` outputs of a made-up fabric, one file per appliance
(DIR/NAME.json), in the form tavctl prints them, and the fabric's cabling plan (DIR/plan).

  fabric_fleet.py DIR --spines S --leaves L            spine-K:lJ -- leaf-J:eK
  fabric_fleet.py DIR --pods P --spines S --leaves L --supers U
      pods of S spines and L leaves (pP-spine-K:lJ -- pP-leaf-J:eK), each pod's spine K
      joined to U/S super-spines (pP-spine-K:uI -- ss-N:pP)
  fabric_fleet.py DIR --segment N                     N appliances on one bridge (eth0)

--swap A,B swaps the cables of two ends at their far side (leaf-3:e1,leaf-4:e1: the spine
ports they join are exchanged); --drop END takes a cable away. The plan stays as intended.
"""

import argparse
import json
import os


def neighbour(interface, ifindex, device, port, k):
    """One neighbour object with every field tavctl prints."""
    return {
        "interface": interface, "ifindex": ifindex, "device_id": device, "device_id_length": len(device.encode()),
        "port": port, "platform": "Lab fabric", "version": "tav 1.0",
        "capabilities": ["Router", "Switch"] if "spine" in device or device.startswith("ss-") else ["Switch"],
        "capability_bits": 9 if "spine" in device or device.startswith("ss-") else 8,
        "addresses": [{"family": "ip", "address": f"10.{k // 65536 % 256}.{k // 256 % 256}.{k % 256}"}],
        "addresses_total": 1, "hellos": [], "hellos_total": 0, "vtp_domain": None, "native_vlan": 1,
        "duplex": "full", "ad_version": 2, "source_mac": f"02:00:{k >> 24 & 255:02x}:{k >> 16 & 255:02x}:"
                                                          f"{k >> 8 & 255:02x}:{k & 255:02x}",
        "seconds_left": 170, "seconds_since_change": 3600, "device_number": 0,
    }


def write_outputs(directory, heard):
    """DIRECTORY/NAME.json for each appliance NAME: the neighbours it hears, as tavctl prints them."""
    for name, rows in heard.items():
        with open(os.path.join(directory, f"{name}.json"), "w", encoding="utf-8") as f:
            json.dump(rows, f, separators=(",", ":"))
            f.write("\n")


def leaf_spine(prefix, spines, leaves):
    return [((f"{prefix}spine-{s}", f"l{j}"), (f"{prefix}leaf-{j}", f"e{s}"))
            for s in range(1, spines + 1) for j in range(1, leaves + 1)]


def cables(args):
    if args.pods:
        links = []
        per_spine = args.supers // args.spines
        for p in range(1, args.pods + 1):
            links += leaf_spine(f"p{p}-", args.spines, args.leaves)
            for s in range(1, args.spines + 1):
                for i in range(1, per_spine + 1):
                    links.append(((f"p{p}-spine-{s}", f"u{i}"), (f"ss-{(s - 1) * per_spine + i}", f"p{p}")))
        return links
    return leaf_spine("", args.spines, args.leaves)


def end(text):
    device, _, port = text.rpartition(":")
    return device, port


def wired(links, swap, drop):
    """The cabling as it is: two ends' far sides exchanged, some cables gone."""
    far = {}
    for a, b in links:
        far[a], far[b] = b, a
    if swap:
        x, y = (end(t) for t in swap.split(","))
        fx, fy = far[x], far[y]
        far[x], far[fy], far[y], far[fx] = fy, x, fx, y
    for text in drop:
        gone = end(text)
        del far[far.pop(gone)]
    return far


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("dir")
    parser.add_argument("--spines", type=int, default=2)
    parser.add_argument("--leaves", type=int, default=8)
    parser.add_argument("--pods", type=int, default=0)
    parser.add_argument("--supers", type=int, default=0)
    parser.add_argument("--segment", type=int, default=0)
    parser.add_argument("--swap")
    parser.add_argument("--drop", action="append", default=[])
    args = parser.parse_args()
    os.makedirs(args.dir, exist_ok=True)
    heard = {}
    if args.segment:
        names = [f"node-{i}" for i in range(1, args.segment + 1)]
        for k, name in enumerate(names):
            heard[name] = [neighbour("eth0", 2, other, "eth0", j) for j, other in enumerate(names) if other != name]
    else:
        links = cables(args)
        with open(os.path.join(args.dir, "plan"), "w", encoding="utf-8") as f:
            f.write("# The fabric as it is meant to be cabled.\n")
            f.writelines(f"{a[0]}:{a[1]} -- {b[0]}:{b[1]}\n" for a, b in links)
        index = {}
        for (local, port), (device, peer_port) in sorted(wired(links, args.swap, args.drop).items()):
            k = index.setdefault(device, len(index) + 1)
            heard.setdefault(local, []).append(neighbour(port, 2 + len(heard.get(local, [])), device, peer_port, k))
        for a, b in links:
            for name in (a[0], b[0]):
                heard.setdefault(name, [])
    write_outputs(args.dir, heard)
    return 0


if __name__ == "__main__":
    raise SystemExit(main())
