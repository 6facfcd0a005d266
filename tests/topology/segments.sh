#!/usr/bin/env bash
# tav-topology on segments, from the `tavctl neighbours --json` outputs of made-up fleets:
# 250 appliances on one bridge with two parallel links, a one-sided one, one across the
# rows and one to an appliance on no segment; 70 on two bridges that share ten appliances,
# beside five ports that nearly all hear each other (links, not a segment), a link and a
# one-sided one between the segments, and two appliances that report nothing. Each picture
# is checked by its structure (no two boxes overlap, every spoke from its port to its
# segment's rail, every line between its named ports, none through a box), a plan's missing
# link is drawn marked, and the checker is shown to refuse a line across boxes and a spoke
# off its rail. The pictures stay in TOPOLOGY_OUT; 1,000 on one bridge is in pictures.sh.
set -euo pipefail
HERE=$(dirname "$0")
CHECK="$HERE/segment_check.py"
MAKE="$HERE/segment_fleet.py"
. "$HERE/lib.sh"
topology_start segments

# draw NAME SUMMARY: WORK/NAME's outputs drawn, the tool's first two lines SUMMARY.
draw() {
  local name=$1 summary=$2 start
  rm -f "$OUT/$name".*
  start=$(date +%s%N)
  python3 "$TOOL" --json "$WORK/$name"/*.json -o "$OUT/$name" > "$WORK/summary" || fail "$name: the tool failed"
  [ "$(head -n 2 "$WORK/summary" | paste -sd ';' | sed 's/;/; /')" = "$summary" ] ||
    fail "$name: $(cat "$WORK/summary"), not $summary"
  [ -s "$OUT/$name.png" ] && [ -s "$OUT/$name.dot" ] || fail "$name: no PNG or no .dot"
  echo "$name: drawn in $((($(date +%s%N) - start) / 1000000)) ms: $OUT/$name.svg $OUT/$name.png"
}

python3 "$MAKE" "$WORK/segment-250" --segment 1-250:eth0 --link node-1:eth1,node-2:eth1 \
  --link node-1:eth2,node-2:eth2 --one-sided node-3:eth1,node-4:eth1 --link node-5:eth3,node-240:eth3 \
  --link node-100:eth4,node-251:eth0
draw segment-250 "appliances 251 links $((250 * 249 / 2 + 5)) one-sided 1; segments 1 spokes 250 edges 255 queries 0"
python3 "$CHECK" "$OUT/segment-250.svg" --segment 250 --links 5 --one-sided 1 --link node-1:eth1--node-2:eth1 \
  --link node-1:eth2--node-2:eth2 --link node-3:eth1--node-4:eth1 --link node-5:eth3--node-240:eth3 \
  --link node-100:eth4--node-251:eth0 || fail "segment-250.svg"
python3 "$HERE/svg_check.py" "$OUT/segment-250.svg" --appliances 251 --segment 250 --links 5 \
  --ports node-1=eth0,eth1,eth2 --ports node-251=eth0 || fail "segment-250.svg"
grep -q '<title>node-3:eth1 -- node-4:eth1 (heard from one end only)</title>' "$OUT/segment-250.svg" ||
  fail "segment-250.svg: the one-sided link is not titled so"

python3 "$MAKE" "$WORK/segments-70" --segment 1-40:eth0 --segment 31-50:eth1,51-70:eth0 --mesh 1-5:eth2 \
  --unheard node-1:eth2,node-2:eth2 --unscraped 69,70 --link node-3:eth3,node-45:eth3 \
  --one-sided node-6:eth1,node-60:eth1
draw segments-70 "appliances 70 links $((2 * 40 * 39 / 2 + 11)) one-sided 1; segments 2 spokes 80 edges 91 queries 0"
python3 "$CHECK" "$OUT/segments-70.svg" --segment 40 --segment 40 --links 11 --one-sided 1 \
  --link node-1:eth2--node-3:eth2 --link node-3:eth3--node-45:eth3 --link node-6:eth1--node-60:eth1 ||
  fail "segments-70.svg"
python3 "$HERE/svg_check.py" "$OUT/segments-70.svg" --appliances 70 --segment 40 --segment 40 --links 11 \
  --ports node-35=eth0,eth1 --ports node-70=eth0 || fail "segments-70.svg"

# A plan: one link found, one missing, drawn between its planned ports, and one from a port
# on a segment, drawn beside its spoke.
printf '%s\n' "node-3:eth3 -- node-45:eth3" "node-7:eth5 -- node-58:eth5" "node-9:eth0 -- node-46:eth7" > "$WORK/plan"
status=0
python3 "$TOOL" --json "$WORK/segments-70"/*.json -o "$OUT/segments-70-plan" --format svg --plan "$WORK/plan" \
  > "$WORK/checked" || status=$?
[ "$status" -eq 3 ] || fail "the plan check exits $status, not 3"
python3 "$CHECK" "$OUT/segments-70-plan.svg" --links 13 || fail "segments-70-plan.svg"
grep -q '<g class="link missing".*<title>missing (planned): node-58:eth5 -- node-7:eth5</title>' \
  "$OUT/segments-70-plan.svg" || fail "segments-70-plan.svg does not mark the missing link"
grep -q '<g class="link missing".*<title>missing (planned): node-46:eth7 -- node-9:eth0</title>' \
  "$OUT/segments-70-plan.svg" || fail "segments-70-plan.svg does not mark the link planned at a segment's port"

# The checker refuses a line drawn straight across the boxes, a spoke that stops short of
# its rail, two boxes on one another, and a line along a spoke.
python3 - "$OUT/segments-70.svg" "$WORK/bad" <<'PY'
import re, sys
text = open(sys.argv[1]).read()
def straight(m):
    points = m.group(1).split()
    return f'points="{points[0]} {points[-1]}"'
link = re.search(r'<g class="link" data-a-device="node-3" data-a-port="eth3".*\n', text).group(0)
open(sys.argv[2] + "-line.svg", "w").write(text.replace(link, re.sub(r'points="([^"]*)"', straight, link)))
spoke = re.search(r'<g class="spoke" data-device="node-7".*\n', text).group(0)
short = re.sub(r'y2="([\d.]+)"', lambda m: f'y2="{float(m.group(1)) - 3:.1f}"', spoke)
open(sys.argv[2] + "-spoke.svg", "w").write(text.replace(spoke, short))
frame = re.search(r'(data-device="node-8" data-tier="bus">.*?<rect class="frame" x=")([\d.]+)', text)
moved = text[:frame.start(2)] + f"{float(frame.group(2)) - 30:.1f}" + text[frame.end(2):]
open(sys.argv[2] + "-box.svg", "w").write(moved)
x1, y1, y2 = (re.search(f'{k}="([\\d.]+)"', spoke).group(1) for k in ("x1", "y1", "y2"))
along = (f'<g class="link" data-a-device="node-7" data-a-port="eth0" data-b-device="node-8" data-b-port="eth0">'
         f'<title>node-7:eth0 -- node-8:eth0</title><polyline points="{x1},{y1} {x1},{y2}"/></g>\n')
open(sys.argv[2] + "-along.svg", "w").write(text.replace("</svg>", along + "</svg>"))
PY
for bad in line:"passes through node-" spoke:"on no rail of segment 1" box:"node-7 and node-8 overlap" \
    along:"node-7:eth0 -- segment 1 (40 ports) runs along node-7:eth0 -- node-8:eth0"; do
  ! python3 "$CHECK" "$WORK/bad-${bad%%:*}.svg" 2> "$WORK/err" && grep -qF "${bad#*:}" "$WORK/err" ||
    fail "the checker took a picture with a bad ${bad%%:*}: $(cat "$WORK/err")"
done
echo PASS
