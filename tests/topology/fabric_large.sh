#!/usr/bin/env bash
# tav-topology at sizes too slow for the default run, from `tavctl neighbours --json`
# outputs: a 16 x 500 fabric; 250 and 1,000 appliances on one bridge; and 10,000
# appliances (48 pods of 8 spines and 200 leaves under 16 super-spines) with one cable
# swapped and one missing, whose picture and plan check are each timed. Every picture's
# structure is checked, every sheet's too; the pictures stay in TOPOLOGY_OUT.
set -euo pipefail
HERE=$(dirname "$0")
CHECK="$HERE/fabric_check.py"
MAKE="$HERE/fabric_fleet.py"
. "$HERE/lib.sh"
command -v dot >/dev/null || { echo "SKIP: needs graphviz"; exit 77; }
topology_start fabric-large

ms_since() { echo $((($(date +%s%N) - $1) / 1000000)); }

# draw NAME SUMMARY [TOOL ARGS...]: drawn from WORK/NAME's outputs; the first two lines.
draw() {
  local name=$1 summary=$2 start status=0
  shift 2
  rm -f "$OUT/$name".* "$OUT/$name"-*
  start=$(date +%s%N)
  python3 "$TOOL" --json "$WORK/$name"/*.json -o "$OUT/$name" "$@" > "$WORK/$name.out" || status=$?
  TOOK=$(ms_since "$start")
  STATUS=$status
  [ "$(head -n 2 "$WORK/$name.out" | paste -sd ';' | sed 's/;/; /')" = "$summary" ] ||
    fail "$name: $(head -n 2 "$WORK/$name.out"), not $summary"
  echo "$name: drawn in $TOOK ms: $OUT/$name.svg"
}

python3 "$MAKE" "$WORK/fabric-16x500" --spines 16 --leaves 500
draw fabric-16x500 "appliances 516 links 8000 one-sided 0; tiers 2 of 16+500 segments 0 sheets 56 queries 0"
python3 "$CHECK" "$OUT/fabric-16x500.svg" "$OUT"/fabric-16x500-sheet-{1..56}.svg --tier 16 --tier 56 \
  --all-links 8000 || fail "fabric-16x500"

for n in 250 1000; do
  python3 "$MAKE" "$WORK/segment-$n" --segment "$n"
  draw "segment-$n" "appliances $n links $((n * (n - 1) / 2)) one-sided 0; segments 1 spokes $n edges $n queries 0"
  python3 "$HERE/svg_check.py" "$OUT/segment-$n.svg" --appliances "$n" --segment "$n" --links 0 \
    --ports "node-$n=eth0" || fail "segment-$n.svg"
  python3 "$HERE/segment_check.py" "$OUT/segment-$n.svg" --segment "$n" --links 0 || fail "segment-$n.svg"
  rm -rf "$WORK/segment-$n"
done

python3 "$MAKE" "$WORK/fabric-10000" --pods 48 --spines 8 --leaves 200 --supers 16 \
  --swap p3-leaf-5:e1,p3-leaf-6:e1 --drop p7-leaf-9:e3
draw fabric-10000 "appliances 10000 links 77567 one-sided 0; tiers 3 of 16+384+9600 segments 0 sheets 576 queries 0" \
  --plan "$WORK/fabric-10000/plan"
[ "$STATUS" -eq 3 ] || fail "the plan check of 10,000 exits $STATUS, not 3"
picture=$TOOK
start=$(date +%s%N)
status=0
python3 "$TOOL" --json "$WORK/fabric-10000"/*.json --no-picture --plan "$WORK/fabric-10000/plan" > "$WORK/checked" ||
  status=$?
checked=$(ms_since "$start")
[ "$status" -eq 3 ] || fail "the plan check alone exits $status, not 3"
cat > "$WORK/table" <<'EOF'
STATUS     PLANNED                        SEEN
miswired   p3-leaf-5:e1 -- p3-spine-1:l5  p3-leaf-5:e1 -- p3-spine-1:l6; p3-leaf-6:e1 -- p3-spine-1:l5
miswired   p3-leaf-6:e1 -- p3-spine-1:l6  p3-leaf-5:e1 -- p3-spine-1:l6; p3-leaf-6:e1 -- p3-spine-1:l5
missing    p7-leaf-9:e3 -- p7-spine-3:l9  -
unplanned  -                              p3-leaf-5:e1 -- p3-spine-1:l6
unplanned  -                              p3-leaf-6:e1 -- p3-spine-1:l5
planned 77568 found 77565 miswired 2 missing 1 unplanned 2
EOF
diff -u "$WORK/table" "$WORK/checked" || fail "the plan check of 10,000"
python3 "$CHECK" "$OUT/fabric-10000.svg" --tier 16 --tier 48 --title-has "4 differences from the plan" \
  --title-has "1 difference from the plan" ||
  fail "fabric-10000.svg (the overview)"
python3 "$CHECK" "$OUT"/fabric-10000-sheet-{1..576}.svg --tier 16 --tier 8 --tier 17 --all-links 77567 ||
  fail "fabric-10000's sheets"
grep -l 'class="link missing"' "$OUT"/fabric-10000-sheet-*.svg | has . || fail "no sheet marks the missing cable"
echo "10,000 appliances: picture and plan check in $picture ms, the plan check alone in $checked ms"
echo PASS
