#!/usr/bin/env bash
# A leaf-spine fabric of real tavd: FABRIC_S spines × FABRIC_L leaves (8 × 120 by default),
# each appliance a network namespace, one veth pair per cable (leaf-J's port sI to
# spine-I's port lJ), and a management network: mgmt0 on a hub bridge, the protocol
# switched off there, where Debian's Prometheus scrapes every tavd with the shipped rules.
# Fabric ports have no IPv4 address: they advertise the management one
# (tav_mgmt_address=mgmt0); the table bounds are the defaults. Checked, each against the
# moment the wiring changed:
#   - convergence: within an interval and 2 s of the last start each spine lists every
#     leaf on its port and each leaf every spine, nothing else, with the management
#     address; no table near its bound;
#   - the cut: spine-1's port to leaf-1 set down, so that leaf-1's end loses its carrier
#     only: leaf-1 removes spine-1 within 1 s, and TavLinkLost fires for leaf-1's s1 alone;
#   - the swap: spine-2's ports l2 and l3 trade leaves (unplugged, plugged a second later):
#     spine-2, leaf-2 and leaf-3 each print one "changed" per port naming the neighbour
#     before and the new one, no port lists two neighbours 1 s after the plugging, and
#     TavNeighbourChanged fires for the four ports;
#   - the move: leaf-4's cable moved from spine-1 to spine-2: within 1 s of the plugging
#     leaf-4 lists spine-2 on two ports and spine-1 on none, with one "changed" on s1;
#   - the boot: leaf-5 stopped and started with no saved table lists its spines within 2 s;
#   - the stop: leaf-6 stopped: no spine lists it 1 s later; then every daemon stops
#     cleanly.
# Prints the figures. Needs root, /dev/fuse and about 4 CPUs at the default size; a failure
# keeps every daemon's log in FABRIC_OUT (default /tmp/tav-fabric-SxL).
. "$(dirname "$0")/lib.sh"
. "$(dirname "$0")/prometheus_lib.sh"
require_root_and_fuse
ensure_prometheus_package
command -v jq >/dev/null || skip "needs jq"
command -v curl >/dev/null || skip "needs curl"

TAVCTL=${TAVCTL:-$(dirname "$TAVD")/../tavctl/tavctl}
S=${FABRIC_S:-8}
L=${FABRIC_L:-120}
OUT=${FABRIC_OUT:-/tmp/tav-fabric-${S}x$L}
INTERVAL=5
HOLD=15
PORT=9464
RULES=$(cd "$(dirname "$0")/../../packaging/prometheus" && pwd)/tav-rules.yml
[ "$S" -ge 2 ] && [ "$L" -ge 6 ] || fail "the fabric needs 2 spines and 6 leaves at least"
APPLIANCES=$((S + L))
[ "$(ulimit -n)" -ge $((APPLIANCES * 4)) ] || fail "limit: ulimit -n = $(ulimit -n); needs $((APPLIANCES * 4))"

# Appliance names: spine-1..S, leaf-1..L; their daemons spineI and leafJ, namespaces
# SPINEI and LEAFJ; management addresses 10.77.0.I and 10.77.1.J.
mgmt_of() { case $1 in spine-*) echo "10.77.0.${1#spine-}" ;; leaf-*) echo "10.77.$((1 + ${1#leaf-} / 250)).$((${1#leaf-} % 250))" ;; esac; }
ns_of() { local var=${1^^}; var=${var//-/}; echo "${!var}"; }
daemon_of() { echo "${1//-/}"; }
root_of() { local var="ROOT_$(daemon_of "$1")"; echo "${!var}"; }
names() { for i in $(seq 1 "$S"); do echo "spine-$i"; done; for j in $(seq 1 "$L"); do echo "leaf-$j"; done; }
now() { date +%s.%N; }
ms_since() { echo "$(( ($(date +%s%N) - $(date -d "@$1" +%s%N)) / 1000000 ))"; }

# On a failure the daemons' logs, the monitors' lines and every list are kept in OUT.
evidence_on_failure "$OUT"
gather_evidence() {
  cp "$WORK"/*.log "$WORK"/*.monitor "$1/" 2>/dev/null || true
  local name root
  for name in $(names); do
    root=$(root_of "$name" 2>/dev/null) || continue
    [ -n "$root" ] && timeout 5 "$TAVCTL" --root "$root" neighbours --json > "$1/$name.json" 2>&1 || true
  done
}

# --- The fabric.
make_namespace HUB
make_namespace PARK  # where an unplugged cable's end waits
ip -n "$HUB" link add br0 type bridge
ip -n "$HUB" addr add 10.77.255.254/16 dev br0
ip -n "$HUB" link set br0 up
for i in $(seq 1 "$S"); do make_namespace "SPINE$i"; done
for j in $(seq 1 "$L"); do make_namespace "LEAF$j"; done
{
  for i in $(seq 1 "$S"); do
    for j in $(seq 1 "$L"); do echo "link add s$i netns $(ns_of "leaf-$j") type veth peer name l$j netns $(ns_of "spine-$i")"; done
  done
  n=0
  for name in $(names); do
    n=$((n + 1))
    echo "link add mgmt0 netns $(ns_of "$name") type veth peer name m$n netns $HUB"
  done
} > "$WORK/cables.batch"
ip -batch "$WORK/cables.batch" || fail "the cables could not be made"
for n in $(seq 1 "$APPLIANCES"); do echo "link set m$n master br0 up"; done | ip -n "$HUB" -batch - || fail "hub"
for name in $(names); do
  {
    echo "addr add $(mgmt_of "$name")/16 dev mgmt0"
    echo "link set mgmt0 up"
    case $name in
      spine-*) for j in $(seq 1 "$L"); do echo "link set l$j up"; done ;;
      leaf-*) for i in $(seq 1 "$S"); do echo "link set s$i up"; done ;;
    esac
  } | ip -n "$(ns_of "$name")" -batch - || fail "$name: its ports"
  write_config "$WORK/$name.conf" "net.tav.tav_tlv_platform = Fabric Box" "net.tav.tav_hostname = $name" \
    "net.tav.tav_timer = $INTERVAL" "net.tav.tav_hold_time = $HOLD" "net.tav.tav_int_disable = mgmt0" \
    "tavd.tav_mgmt_address = mgmt0" "tavd.metrics_listen = $(mgmt_of "$name"):$PORT" "net.tav.tav_global_run = 1"
done

{
  echo "global: {scrape_interval: 1s, scrape_timeout: 1s, evaluation_interval: 1s}"
  echo "rule_files: [$RULES]"
  echo "scrape_configs:"
  echo "  - job_name: tavd"
  echo "    static_configs:"
  for name in $(names); do echo "      - {targets: ['$(mgmt_of "$name"):$PORT'], labels: {instance: $name}}"; done
} > "$WORK/prometheus.yml"
PROM=http://127.0.0.1:9090
helper_in_ns "$HUB" prometheus --config.file="$WORK/prometheus.yml" --storage.tsdb.path="$WORK/tsdb" \
  --web.listen-address=127.0.0.1:9090 --log.level=warn > "$WORK/prometheus.log" 2>&1
wait_until 30 in_ns "$HUB" curl -sf "$PROM/-/ready" || fail "Prometheus did not start"
# query EXPR: the result's samples, a line each: their labels as JSON, a tab, the value.
query() {
  in_ns "$HUB" curl -sf --max-time 10 "$PROM/api/v1/query" --data-urlencode "query=$1" |
    jq -r '.data.result[] | "\(.metric | del(.__name__) | tojson)\t\(.value[1])"'
}
# firing ALERT: "INSTANCE INTERFACE" of each firing one, sorted.
firing() { query "ALERTS{alertname=\"$1\",alertstate=\"firing\"}" | cut -f1 | jq -r '"\(.instance) \(.interface)"' | sort; }
firing_is() { [ "$(firing "$1")" = "$2" ]; }

# --- What each appliance lists: "PORT DEVICE REMOTE-PORT" lines, sorted.
listed() { "$TAVCTL" --root "$(root_of "$1")" neighbours --json | jq -r '.[] | "\(.interface) \(.device_id) \(.port)"' | sort; }
expected() {
  case $1 in
    spine-*) for j in $(seq 1 "$L"); do echo "l$j leaf-$j s${1#spine-}"; done ;;
    leaf-*) for i in $(seq 1 "$S"); do echo "s$i spine-$i l${1#leaf-}"; done ;;
  esac | sort
}
lists() { [ "$(listed "$1")" = "$2" ]; }
lists_expected() { lists "$1" "$(expected "$1")"; }
# wait_ms LIMIT_S COMMAND...: the milliseconds until the command succeeds, or fails after
# LIMIT_S seconds (polled every 20 ms).
wait_ms() {
  local limit=$1 start
  shift
  start=$(now)
  until "$@" > /dev/null 2>&1; do
    [ "$(ms_since "$start")" -le $((limit * 1000)) ] || return 1
    sleep 0.02
  done
  ms_since "$start"
}

start_appliance() {
  start_daemon "$(daemon_of "$1")" "$(ns_of "$1")" "$WORK/$1.conf" --no-state "${@:2}"
}
for name in $(names); do start_appliance "$name"; done
last_start=$(now)
# The counts from Prometheus first (cheap), then every list exactly.
all_counted() {
  [ "$(query "count(tav_neighbours{instance=~\"spine-.*\"} == $L) or vector(0)" | cut -f2)" = "$S" ] &&
    [ "$(query "count(tav_neighbours{instance=~\"leaf-.*\"} == $S) or vector(0)" | cut -f2)" = "$L" ]
}
wait_until 60 all_counted || fail "no convergence: $(query 'tav_neighbours' | head -n 20)"
converged_ms=$(ms_since "$last_start")
[ "$converged_ms" -le $(((INTERVAL + 2) * 1000)) ] || fail "the lists took $converged_ms ms to complete (at most an interval and 2 s)"
wrong=0
for name in $(names); do
  lists_expected "$name" || { wrong=$((wrong + 1)); echo "wrong: $name: $(diff <(expected "$name") <(listed "$name") | head -n 5)" >&2; }
done
[ "$wrong" -eq 0 ] || fail "$wrong appliances list other neighbours than their cables"
"$TAVCTL" --root "$(root_of spine-1)" neighbours --json |
  jq -e --arg a "$(mgmt_of leaf-1)" '.[] | select(.device_id == "leaf-1") | .addresses[] | select(.address == $a)' > /dev/null ||
  fail "spine-1 does not see leaf-1's management address $(mgmt_of leaf-1)"
near=$(query 'count(tav_neighbours >= 0.9 * tav_neighbours_max) or vector(0)' | cut -f2)
[ "$near" = 0 ] || fail "$near tables near their bound: $(query 'tav_neighbours_max{instance="spine-1"}')"
bound=$(query 'tav_neighbours_max{instance="spine-1"}' | cut -f2)
echo "converged: every list complete $converged_ms ms after the last start (Prometheus, 1 s scrapes); spine bound $bound"

# Monitors on the appliances whose wiring changes.
for name in spine-1 spine-2 leaf-1 leaf-2 leaf-3 leaf-4; do
  "$TAVCTL" --root "$(root_of "$name")" monitor > "$WORK/$name.monitor" 2>&1 &
  HELPER_PIDS+=("$!")
done
sleep 1
# changes NAME: the "changed" lines that name a neighbour before and after, without the time.
changes() { grep -P '\tchanged\t.*\t->\t' "$WORK/$1.monitor" | cut -f2- || true; }

# --- The cut: spine-1's end set down; leaf-1's end only loses its carrier.
cut_at=$(now)
ip -n "$(ns_of spine-1)" link set l1 down
# Timed on leaf-1's report itself: a tavctl and jq a poll would take most of a loaded
# machine's second.
leaf_1_dropped_spine_1() { ! grep -qxF "Device ID: spine-1" "$(root_of leaf-1)/net/tav/cache_dump"; }
cut_ms=$(wait_ms 5 leaf_1_dropped_spine_1) ||
  fail "leaf-1 still lists spine-1 5 s after its link lost the carrier: $(listed leaf-1 | grep '^s1 ')"
[ "$cut_ms" -le 1000 ] || fail "leaf-1 removed spine-1 $cut_ms ms after its link lost the carrier (at most 1 s)"
lists leaf-1 "$(expected leaf-1 | grep -v '^s1 ')" || fail "leaf-1 lost more than spine-1 in the cut: $(listed leaf-1 | tr '\n' ';')"
wait_until 60 firing_is TavLinkLost "leaf-1 s1" || fail "TavLinkLost: '$(firing TavLinkLost)', not leaf-1's s1 alone"
link_alert_s=$(( $(ms_since "$cut_at") / 1000 ))
ip -n "$(ns_of spine-1)" link set l1 up
wait_until 10 lists_expected leaf-1 || fail "leaf-1 did not learn spine-1 again"
echo "the cut: leaf-1 removed spine-1 in $cut_ms ms; TavLinkLost fired after $link_alert_s s"

# --- The swap: spine-2's l2 and l3 trade leaves. The leaves' ends are unplugged (they wait
# in PARK, a second, as a hand would take), so that spine-2's two links lose their carrier,
# then plugged into the other leaf: each leaf's s2 goes and comes back cabled to the other
# port, and spine-2's links come back to the other leaf.
ip -n "$(ns_of leaf-2)" link set s2 netns "$PARK" name c2
ip -n "$(ns_of leaf-3)" link set s2 netns "$PARK" name c3
sleep 1
ip -n "$PARK" link set c2 netns "$(ns_of leaf-3)" name s2
ip -n "$PARK" link set c3 netns "$(ns_of leaf-2)" name s2
ip -n "$(ns_of leaf-2)" link set s2 up
ip -n "$(ns_of leaf-3)" link set s2 up
swapped() {
  [ "$(listed spine-2 | grep -E '^l[23] ')" = "$(printf 'l2 leaf-3 s2\nl3 leaf-2 s2')" ] &&
    listed leaf-2 | has -x 's2 spine-2 l3' && listed leaf-3 | has -x 's2 spine-2 l2'
}
swap_ms=$(wait_ms 10 swapped) || fail "the swap is not seen: spine-2 $(listed spine-2 | grep -E '^l[23] ' | tr '\n' ';')"
sleep 1
[ "$(listed spine-2 | grep -cE '^l[23] ')" -eq 2 ] || fail "spine-2 lists more than one neighbour on l2 or l3 1 s after: $(listed spine-2 | grep -E '^l[23] ' | tr '\n' ';')"
for leaf in leaf-2 leaf-3; do
  [ "$(listed "$leaf" | grep -c ' spine-2 ')" -eq 1 ] || fail "$leaf lists spine-2 twice 1 s after the swap: $(listed "$leaf" | tr '\n' ';')"
done
expect_eq "spine-2's changes" "$(changes spine-2 | sort)" "$(printf 'changed\tl2\tleaf-2\ts2\t->\tleaf-3\ts2\nchanged\tl3\tleaf-3\ts2\t->\tleaf-2\ts2')"
expect_eq "leaf-2's changes" "$(changes leaf-2)" "$(printf 'changed\ts2\tspine-2\tl2\t->\tspine-2\tl3')"
expect_eq "leaf-3's changes" "$(changes leaf-3)" "$(printf 'changed\ts2\tspine-2\tl3\t->\tspine-2\tl2')"
wait_until 30 firing_is TavNeighbourChanged "$(printf 'leaf-2 s2\nleaf-3 s2\nspine-2 l2\nspine-2 l3')" ||
  fail "TavNeighbourChanged: '$(firing TavNeighbourChanged | tr '\n' ';')'"
echo "the swap: seen on both sides in $swap_ms ms; one change per port; TavNeighbourChanged fired for the four ports"

# --- The move: leaf-4's cable is unplugged from spine-1's l4 and, a second later, plugged
# into spine-2's new port l4m.
ip -n "$(ns_of spine-1)" link set l4 netns "$PARK" name c4
sleep 1
ip -n "$PARK" link set c4 netns "$(ns_of spine-2)" name l4m
ip -n "$(ns_of spine-2)" link set l4m up
moved() {
  local list
  list=$(listed leaf-4)
  [ "$(grep -c ' spine-2 ' <<< "$list")" -eq 2 ] && ! grep -q ' spine-1 ' <<< "$list"
}
move_ms=$(wait_ms 10 moved) || fail "the move is not seen: leaf-4 lists $(listed leaf-4 | tr '\n' ';')"
sleep 1
moved || fail "leaf-4 lists other than spine-2 twice and spine-1 never 1 s after: $(listed leaf-4 | tr '\n' ';')"
[ "$move_ms" -le 1000 ] || fail "leaf-4 took $move_ms ms to see its cable moved (at most 1 s)"
listed spine-1 | has ' leaf-4 ' && fail "spine-1 still lists leaf-4"
expect_eq "leaf-4's changes" "$(changes leaf-4)" "$(printf 'changed\ts1\tspine-1\tl4\t->\tspine-2\tl4m')"
echo "the move: leaf-4 lists spine-2 on two ports and spine-1 on none after $move_ms ms"

# --- The boot of a leaf with no saved table.
stop_daemon leaf5
start_appliance leaf-5
boot_ms=$(wait_ms 10 lists_expected leaf-5) || fail "leaf-5 does not list its spines: $(listed leaf-5 | tr '\n' ';')"
[ "$boot_ms" -le 2000 ] || fail "leaf-5 listed its spines $boot_ms ms after its start (at most 2 s)"
echo "the boot: leaf-5 lists its $S spines $boot_ms ms after its files were served"

# --- The stop of a leaf: every spine drops it.
stop_daemon leaf6
no_spine_lists_leaf_6() {
  local i
  for i in $(seq 1 "$S"); do ! grep -qxF "Device ID: leaf-6" "$(root_of "spine-$i")/net/tav/cache_dump" || return 1; done
}
stop_ms=$(wait_ms 5 no_spine_lists_leaf_6) || fail "spines still list leaf-6 5 s after it stopped"
[ "$stop_ms" -le 1000 ] || fail "the spines dropped leaf-6 $stop_ms ms after it stopped (at most 1 s)"
echo "the stop: every spine dropped leaf-6 within $stop_ms ms"

for name in $(names); do
  [ "$name" = leaf-6 ] || stop_daemon "$(daemon_of "$name")"
done
echo PASS
