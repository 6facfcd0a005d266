#!/usr/bin/env bash
# tav-topology on fabrics, from the `tavctl neighbours --json` outputs of made-up leaf-spine
# fabrics (2 x 8, 8 x 120, 8 x 250) and of pods under super-spines: each picture's
# structure is checked (every tier's boxes in one band, no two boxes overlapping, every
# line ending at its two named ports, ports facing the tier they join, in natural order),
# and so is the cabling plan: 8 x 250 with one cable swapped and one missing gives its
# table, exit status 3, the JSON, and the differences marked in the picture; a plan that
# matches gives 0; a bad plan is refused. A tree is no fabric (Graphviz draws it). The
# pictures stay in TOPOLOGY_OUT. The larger ones are in fabric_large.sh.
set -euo pipefail
HERE=$(dirname "$0")
CHECK="$HERE/fabric_check.py"
MAKE="$HERE/fabric_fleet.py"
. "$HERE/lib.sh"
topology_start fabric

# fabric NAME SUMMARY ARGS...: the fabric's tavctl outputs made and drawn, the tool's first
# two lines SUMMARY (joined by "; ").
fabric() {
  local name=$1 summary=$2 start end
  shift 2
  python3 "$MAKE" "$WORK/$name" "$@"
  rm -f "$OUT/$name"*
  start=$(date +%s%N)
  python3 "$TOOL" --json "$WORK/$name"/*.json -o "$OUT/$name" > "$WORK/summary" || fail "$name: the tool failed"
  end=$(date +%s%N)
  [ "$(head -n 2 "$WORK/summary" | paste -sd ';' | sed 's/;/; /')" = "$summary" ] ||
    fail "$name: $(cat "$WORK/summary"), not $summary"
  echo "$name: drawn in $(((end - start) / 1000000)) ms: $OUT/$name.svg $OUT/$name.png $OUT/$name-ports.txt"
}

fabric fabric-2x8 "appliances 10 links 16 one-sided 0; tiers 2 of 2+8 segments 0 sheets 1 queries 0" \
  --spines 2 --leaves 8
python3 "$CHECK" "$OUT/fabric-2x8.svg" --tier 2 --tier 8 --links 16 --marks 0 \
  --title-has "spine-1:l1 -- leaf-1:e1" --title-has "leaf-8:e2 -- spine-2:l8" || fail "fabric-2x8.svg"
[ -s "$OUT/fabric-2x8.png" ] || fail "no fabric-2x8.png"
grep -qE '^spine-2 +1 +l8 +leaf-8 +e2 +1$' "$OUT/fabric-2x8-ports.txt" || fail "the port table: $(head -n 4 "$OUT/fabric-2x8-ports.txt")"
# Ports in natural order in the table too: l2 before l10.
fabric fabric-8x120 "appliances 128 links 960 one-sided 0; tiers 2 of 8+120 segments 0 sheets 8 queries 0" \
  --spines 8 --leaves 120
[ "$(grep -m 2 -oE '^spine-1 +1 +l(2|10) ' "$OUT/fabric-8x120-ports.txt" | awk '{print $3}' | paste -sd ,)" = "l2,l10" ] ||
  fail "spine-1's ports are not in natural order in the port table"
python3 "$CHECK" "$OUT/fabric-8x120.svg" --tier 8 --tier 8 || fail "fabric-8x120.svg (the overview)"
python3 "$CHECK" "$OUT"/fabric-8x120-sheet-{1..8}.svg --tier 8 --tier 15 --links 120 --all-links 960 ||
  fail "fabric-8x120's sheets"

# A fabric with a server on leaf-1 and a management bridge among three leaves: the server
# in no tier (under them), the bridge a segment whose hub has a spoke to each leaf's port.
cp -r "$WORK/fabric-2x8" "$WORK/mixed"
python3 - "$WORK/mixed" <<'PY'
import json, sys
def heard(interface, device, port):
    return {"interface": interface, "device_id": device, "port": port, "platform": "P", "capabilities": ["Switch"]}
for k in (1, 2, 3):
    path = f"{sys.argv[1]}/leaf-{k}.json"
    rows = json.load(open(path)) + [heard("mgmt", f"leaf-{j}", "mgmt") for j in (1, 2, 3) if j != k]
    rows += [heard("e9", "server-9", "eth0")] if k == 1 else []
    json.dump(rows, open(path, "w"))
json.dump([heard("eth0", "leaf-1", "e9")], open(f"{sys.argv[1]}/server-9.json", "w"))
PY
python3 "$TOOL" --json "$WORK/mixed"/*.json -o "$OUT/fabric-mixed" > "$WORK/summary" || fail "fabric-mixed: the tool failed"
[ "$(sed -n 2p "$WORK/summary")" = "tiers 2 of 2+8 segments 1 sheets 1 queries 0" ] || fail "fabric-mixed: $(cat "$WORK/summary")"
python3 "$CHECK" "$OUT/fabric-mixed.svg" --tier 2 --tier 8 --links 17 || fail "fabric-mixed.svg"
[ "$(grep -c 'class="spoke"' "$OUT/fabric-mixed.svg")" = 3 ] && grep -q 'data-device="server-9" data-tier="rest"' \
  "$OUT/fabric-mixed.svg" || fail "fabric-mixed.svg: no hub with 3 spokes, or the server in a tier"

# Pods: 2 super-spines over 4 pods of 2 spines and 4 leaves.
fabric fabric-pods "appliances 26 links 40 one-sided 0; tiers 3 of 2+8+16 segments 0 sheets 1 queries 0" \
  --pods 4 --spines 2 --leaves 4 --supers 2
python3 "$CHECK" "$OUT/fabric-pods.svg" --tier 2 --tier 8 --tier 16 --links 40 || fail "fabric-pods.svg"

# The plan check: 8 x 250, leaf-3's and leaf-4's cables to spine-1 swapped, leaf-7's to
# spine-2 gone.
python3 "$MAKE" "$WORK/plan-8x250" --spines 8 --leaves 250 --swap leaf-3:e1,leaf-4:e1 --drop leaf-7:e2
rm -f "$OUT/fabric-8x250"*
status=0
python3 "$TOOL" --json "$WORK/plan-8x250"/*.json -o "$OUT/fabric-8x250" --plan "$WORK/plan-8x250/plan" \
  > "$WORK/checked" || status=$?
[ "$status" -eq 3 ] || fail "the plan check exits $status, not 3"
cat > "$WORK/table" <<'EOF'
appliances 258 links 1999 one-sided 0
tiers 2 of 8+250 segments 0 sheets 15 queries 0
STATUS     PLANNED                  SEEN
miswired   leaf-3:e1 -- spine-1:l3  leaf-3:e1 -- spine-1:l4; leaf-4:e1 -- spine-1:l3
miswired   leaf-4:e1 -- spine-1:l4  leaf-3:e1 -- spine-1:l4; leaf-4:e1 -- spine-1:l3
missing    leaf-7:e2 -- spine-2:l7  -
unplanned  -                        leaf-3:e1 -- spine-1:l4
unplanned  -                        leaf-4:e1 -- spine-1:l3
planned 2000 found 1997 miswired 2 missing 1 unplanned 2
EOF
diff -u "$WORK/table" "$WORK/checked" || fail "the plan check's table"
cp "$WORK/checked" "$OUT/fabric-8x250-plan.txt"
python3 "$CHECK" "$OUT"/fabric-8x250-sheet-{1..15}.svg --tier 8 --tier 17 --marks 5 --all-links 1999 \
  --mark "missing=leaf-7:e2 -- spine-2:l7" --mark "miswired=leaf-3:e1 -- spine-1:l3" \
  --mark "miswired=leaf-4:e1 -- spine-1:l4" --mark "unplanned=leaf-3:e1 -- spine-1:l4" \
  --mark "unplanned=leaf-4:e1 -- spine-1:l3" || fail "fabric-8x250's sheets"
python3 "$CHECK" "$OUT/fabric-8x250.svg" --tier 8 --tier 15 --title-has "5 differences from the plan" ||
  fail "fabric-8x250.svg (the overview)"
status=0
python3 "$TOOL" --json "$WORK/plan-8x250"/*.json --plan "$WORK/plan-8x250/plan" --plan-json --no-picture \
  > "$WORK/checked.json" || status=$?
[ "$status" -eq 3 ] || fail "the plan check with --plan-json exits $status, not 3"
python3 - "$WORK/checked.json" <<'PY' || fail "the plan check's JSON: $(head -c 400 "$WORK/checked.json")"
import json, sys
body = json.load(open(sys.argv[1]))
assert body["summary"] == {"planned": 2000, "found": 1997, "miswired": 2, "missing": 1, "unplanned": 2}, body["summary"]
missing = [r for r in body["links"] if r["status"] == "missing"]
assert missing == [{"status": "missing", "planned": [{"device": "leaf-7", "port": "e2"},
                                                    {"device": "spine-2", "port": "l7"}], "seen": []}], missing
PY

# The plan as Prometheus rules: each expression within VictoriaMetrics' 16 KiB, the rules
# sound to promtool.
python3 "$TOOL" --plan "$WORK/plan-8x250/plan" --plan-rules "$WORK/plan-rules.yml"
python3 - "$WORK/plan-rules.yml" <<'PY' || fail "the plan's rules: an expression too long"
import re, sys
text = open(sys.argv[1]).read()
exprs = re.findall(r"expr: \|\n((?:          .*\n)+)", text)
assert len(exprs) > 258 and max(len(e) for e in exprs) < 16384, (len(exprs), max(len(e) for e in exprs))
PY
if command -v promtool >/dev/null; then
  promtool check rules "$WORK/plan-rules.yml" > "$WORK/promtool.out" 2>&1 || fail "promtool: $(tail -n 5 "$WORK/promtool.out")"
fi

# The cabling as seen, written as a plan, matches; a plan held against the fabric as
# intended matches too.
python3 "$TOOL" --json "$WORK/fabric-2x8"/*.json --no-picture --write-plan "$WORK/seen.plan" --plan "$WORK/fabric-2x8/plan" \
  > "$WORK/checked" || fail "a plan that matches: exit $?: $(cat "$WORK/checked")"
[ "$(cat "$WORK/checked")" = "planned 16 found 16 miswired 0 missing 0 unplanned 0" ] || fail "$(cat "$WORK/checked")"
python3 "$TOOL" --json "$WORK/fabric-2x8"/*.json --no-picture --plan "$WORK/seen.plan" > /dev/null ||
  fail "the plan written from what is seen does not match it"

# Names that need quotes in a plan come back from it as they were written.
python3 - "$HERE/../../tools" "$WORK/names.plan" <<'PY' || fail "a plan of names that need quotes"
import sys
sys.path.insert(0, sys.argv[1])
from tav_topology.fleet import Fleet
from tav_topology.plan import read_plan, write_plan
fleet = Fleet()
ends = [(("rack 3", "Eth 1/1"), ("spine-1", "u1")), (("x", "a:b"), ("core#2", "p//1")),
        (('say "hi"', "back\\slash"), ("plain", "Ethernet1/1")), (("a//b", "c"), ("d", "[e]"))]
for a, b in ends:
    fleet.link(a, a[1], b)
write_plan(fleet, sys.argv[2])
read = sorted(read_plan(sys.argv[2]))
assert read == sorted(tuple(sorted(link)) for link in ends), (read, open(sys.argv[2]).read())
PY

# Plans refused, each with exit status 1 and the line named.
while IFS='|' read -r text says; do
  printf '%b' "$text" > "$WORK/bad.plan"
  status=0
  python3 "$TOOL" --json "$WORK/fabric-2x8"/*.json --no-picture --plan "$WORK/bad.plan" > /dev/null 2> "$WORK/err" ||
    status=$?
  [ "$status" -eq 1 ] && grep -qF "$says" "$WORK/err" || fail "plan '$text': exit $status, $(cat "$WORK/err")"
done <<'EOF'
graph plan {\n  spine-1:l1 -- leaf-1:e1;\n  spine-1 -- leaf-2\n}\n|bad.plan:3: not a link
spine-1:l1 -- leaf-1:e1\nspine-1:l1 -- leaf-2:e1\n|spine-1:l1 is planned twice (also on line 1)
leaf-1:e1 -- leaf-1:e1\n|a port joined to itself
EOF
# Quoted names, comments, the Graphviz form: a plan that says the same as the fabric.
{
  echo 'graph plan {  // the Graphviz form'
  sed -e 's/^spine-1:l1 -- leaf-1:e1$/"spine-1":"l1" -- "leaf-1":e1 [color=red];  # quoted/' "$WORK/fabric-2x8/plan"
  echo '}'
} > "$WORK/dot.plan"
python3 "$TOOL" --json "$WORK/fabric-2x8"/*.json --no-picture --plan "$WORK/dot.plan" > "$WORK/checked" ||
  fail "the Graphviz form of the plan: $(cat "$WORK/checked")"

# The Graphviz layout marks the differences too: 2 x 8 drawn without tiers, one planned
# cable that is not there.
{ cat "$WORK/fabric-2x8/plan"; echo "spine-1:l9 -- leaf-9:e1"; } > "$WORK/more.plan"
status=0
python3 "$TOOL" --json "$WORK/fabric-2x8"/*.json --layout graphviz --format svg --plan "$WORK/more.plan" \
  -o "$OUT/fabric-2x8-graphviz" > /dev/null || status=$?
[ "$status" -eq 3 ] || fail "the Graphviz layout's plan check exits $status"
grep -q 'class="edge missing"' "$OUT/fabric-2x8-graphviz.svg" || fail "the Graphviz picture marks no missing link"

# No fabric: a star of four (a tree) and a mesh with a triangle are drawn by Graphviz.
mkdir -p "$WORK/star"
python3 - "$WORK/star" <<'PY'
import json, sys
def n(interface, device, port):
    return {"interface": interface, "device_id": device, "port": port, "platform": "P", "capabilities": ["Switch"]}
star = {"hub": [n("e1", "a", "e0"), n("e2", "b", "e0"), n("e3", "c", "e0"), n("e4", "d", "e0")],
        "a": [n("e0", "hub", "e1"), n("e5", "b", "e5")], "b": [n("e0", "hub", "e2"), n("e5", "a", "e5")],
        "c": [n("e0", "hub", "e3")], "d": [n("e0", "hub", "e4")]}
for name, rows in star.items():
    json.dump(rows, open(f"{sys.argv[1]}/{name}.json", "w"))
PY
python3 "$TOOL" --json "$WORK/star"/*.json --no-render -o "$WORK/star" | has '^segments 0 spokes 0 edges 5' ||
  fail "a mesh with a triangle is drawn as a fabric"
rm "$WORK/star/a.json" "$WORK/star/b.json"
python3 "$TOOL" --json "$WORK/star"/*.json --no-render -o "$WORK/star" | has '^segments 0 spokes 0 edges 4' ||
  fail "a tree is drawn as a fabric"
echo PASS
