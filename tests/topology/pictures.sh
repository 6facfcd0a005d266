#!/usr/bin/env bash
# tav-topology against a stand-in Prometheus that scrapes made-up fleets too large to run
# here as daemons: 250 appliances on one bridge with two parallel links and a one-sided
# one (neighbour series without local_device_id), 1,000 on one bridge (with it), and 70 on
# two segments that share appliances, one with two devices that are heard but not scraped,
# beside five ports that nearly all hear each other (one pair does not: links, not a
# segment). Each picture's structure is checked (svg_check.py, and segment_check.py for
# the buses' geometry); the pictures stay in TOPOLOGY_OUT.
set -euo pipefail
HERE=$(dirname "$0")
TOOL="$HERE/../../tools/tav-topology"
SEGMENTS="$HERE/segment_check.py"
OUT=${TOPOLOGY_OUT:-/tmp/tav-topology}
WORK=$(mktemp -d /tmp/topology.XXXXXX)
SERVER=
cleanup() {
  [ -z "$SERVER" ] || kill "$SERVER" 2>/dev/null || true
  rm -rf "$WORK"
}
trap cleanup EXIT
fail() {
  echo "FAIL: $*" >&2
  exit 1
}
command -v dot >/dev/null || { echo "SKIP: needs graphviz"; exit 77; }
mkdir -p "$OUT"

# serve FLEET.json: the stand-in answers at $PROM.
serve() {
  [ -z "$SERVER" ] || kill "$SERVER"
  rm -f "$WORK/port"
  : > "$WORK/queries"
  python3 "$HERE/fake_prometheus.py" "$1" --port-file "$WORK/port" --log "$WORK/queries" &
  SERVER=$!
  for _ in $(seq 1 100); do [ -s "$WORK/port" ] && break; sleep 0.1; done
  [ -s "$WORK/port" ] || fail "the stand-in Prometheus did not start"
  PROM="http://127.0.0.1:$(cat "$WORK/port")"
}

# draw NAME EXPECTED_SUMMARY: the tool's first line, and no query that asks for every
# neighbour series at once.
draw() {
  local start end
  start=$(date +%s%N)
  python3 "$TOOL" --prometheus "$PROM" -o "$OUT/$1" > "$WORK/summary" || fail "$1: the tool failed"
  end=$(date +%s%N)
  [ "$(head -n 1 "$WORK/summary")" = "$2" ] || fail "$1: $(cat "$WORK/summary"), not $2"
  ! grep -v '^count by' "$WORK/queries" | grep 'tav_neighbour_info' | has -v 'instance=~' ||
    fail "$1: a query for every neighbour: $(cat "$WORK/queries")"
  echo "$1: $(tail -n 1 "$WORK/summary") in $(((end - start) / 1000000)) ms: $OUT/$1.svg $OUT/$1.png"
}

python3 - "$WORK" <<'PY'
import json, sys
work = sys.argv[1]
def dump(name, fleet):
    with open(f"{work}/{name}.json", "w") as f:
        json.dump(fleet, f)
dump("bridge-250", {"appliances": 250, "segments": [[[i, "eth0"] for i in range(250)]],
                    "links": [[[0, "eth1"], [1, "eth1"]], [[0, "eth2"], [1, "eth2"]]],
                    "one_sided": [[[2, "eth1"], [3, "eth1"]]]})
dump("bridge-1000", {"appliances": 1000, "segments": [[[i, "eth0"] for i in range(1000)]], "local_device_id": True})
near = [(i, j) for i in range(5) for j in range(i + 1, 5) if (i, j) != (0, 1)]
dump("segments-70", {"appliances": 70,
                     "segments": [[[i, "eth0"] for i in range(40)],
                                  [[i, "eth1"] for i in range(30, 50)] + [[i, "eth0"] for i in range(50, 70)]],
                     "links": [[[i, "eth2"], [j, "eth2"]] for i, j in near], "unscraped": [68, 69],
                     "local_device_id": True})
PY

serve "$WORK/bridge-250.json"
draw topology-250 "appliances 250 links $((250 * 249 / 2 + 3)) one-sided 1"
python3 "$HERE/svg_check.py" "$OUT/topology-250.svg" --appliances 250 --segment 250 --links 3 \
  --ports node-0=eth0,eth1,eth2 --link node-0:eth1--node-1:eth1 --link node-0:eth2--node-1:eth2 \
  --link node-2:eth1--node-3:eth1 || fail "topology-250.svg"
python3 "$SEGMENTS" "$OUT/topology-250.svg" --segment 250 --links 3 --one-sided 1 || fail "topology-250.svg"
grep -qF 'node-2:eth1 -- node-3:eth1 [style=dashed]' <(sed 's/"//g' "$OUT/topology-250.dot") ||
  fail "the one-sided link is not dashed"

serve "$WORK/bridge-1000.json"
draw segment-1000 "appliances 1000 links $((1000 * 999 / 2)) one-sided 0"
python3 "$HERE/svg_check.py" "$OUT/segment-1000.svg" --appliances 1000 --segment 1000 --links 0 \
  --ports node-999=eth0 || fail "segment-1000.svg"
# Its rows as wide as a screen, however many.
python3 "$SEGMENTS" "$OUT/segment-1000.svg" --segment 1000 --links 0 --max-width 1920 || fail "segment-1000.svg"
[ "$(wc -l < "$WORK/queries")" -le 8 ] || fail "1,000 on one segment took $(wc -l < "$WORK/queries") queries"

serve "$WORK/segments-70.json"
draw topology-segments "appliances 70 links $((2 * 40 * 39 / 2 + 9)) one-sided 0"
python3 "$HERE/svg_check.py" "$OUT/topology-segments.svg" --appliances 70 --segment 40 --segment 40 --links 9 \
  --ports node-35=eth0,eth1 --link node-0:eth2--node-2:eth2 --link node-3:eth2--node-4:eth2 ||
  fail "topology-segments.svg"
python3 "$SEGMENTS" "$OUT/topology-segments.svg" --segment 40 --segment 40 --links 9 || fail "topology-segments.svg"
echo PASS
