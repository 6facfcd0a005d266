#!/usr/bin/env bash
# A segment of N appliances (SCALE_N, 250 by default), each a tavd in its own network
# namespace on one bridge, scraped by a real Prometheus; every figure is read back from
# Prometheus alone:
#   - every appliance lists its N-1 neighbours within one interval plus one second (plus
#     one scrape interval, the resolution of what Prometheus sees) after the last start;
#   - after 50 stop, their entries go at their hold time (no scrape sees one gone more than
#     a scrape interval before it was due) and no later than the ager's period after;
#   - after they start again, the fleet converges again within the same bound;
#   - the RSS of the daemons that ran throughout stays flat;
#   - the topology tool draws N appliances and N(N-1)/2 links.
# Prints a table of those figures. SCALE_MAX_NEIGHBOURS sets tav_max_neighbours (give
# 1024 for 500 appliances); SCALE_OUT keeps the topology picture (default /tmp/tav-scale-N).
#
# Needs root, /dev/fuse and kernel limits above Linux's defaults, which fit about 32 such
# namespaces: see the check below.
. "$(dirname "$0")/lib.sh"
. "$(dirname "$0")/prometheus_lib.sh"
require_root_and_fuse
ensure_prometheus_package

N=${SCALE_N:-250}
MAX_NEIGHBOURS=${SCALE_MAX_NEIGHBOURS:-256}
OUT=${SCALE_OUT:-/tmp/tav-scale-$N}
INTERVAL=5
HOLD=20
SCRAPE=1
AGER=10  # the module's ager runs every 10 s
STOP=50
PORT=9464
TOPOLOGY="$(dirname "$0")/../../tools/tav-topology"
CHECK="$(dirname "$0")/scale_check.py"
[ "$N" -gt "$STOP" ] || fail "SCALE_N must be above $STOP"
[ $((N - 1)) -le "$MAX_NEIGHBOURS" ] || fail "tav_max_neighbours=$MAX_NEIGHBOURS cannot hold $((N - 1)) neighbours"
command -v dot >/dev/null || skip "needs graphviz"

# Every advertisement is flooded to every port of the bridge at once, and each lands in the
# receiving CPU's backlog; the hub resolves every appliance's address.
need_limit() {
  local value
  value=$(sysctl -n "$1")
  [ "$value" -ge "$2" ] || fail "sysctl $1 = $value; $N appliances need at least $2 (sysctl -w $1=$2)"
}
need_limit net.core.netdev_max_backlog $((N * 8))
need_limit net.ipv4.neigh.default.gc_thresh3 $((N * 4))

address_of() { echo "198.18.$(($1 / 200)).$(($1 % 200 + 1))"; }

make_namespace HUB
ip -n "$HUB" link add br0 type bridge
ip -n "$HUB" addr add 198.18.255.254/16 dev br0
ip -n "$HUB" link set br0 up
for i in $(seq 1 "$N"); do
  make_namespace "N$i"
  eval "ns=\$N$i"
  ip link add eth0 netns "$ns" type veth peer name "p$i" netns "$HUB"
  ip -n "$HUB" link set "p$i" master br0 up
  ip -n "$ns" addr add "$(address_of "$i")/16" dev eth0
  ip -n "$ns" link set eth0 up
  write_config "$WORK/n$i.conf" "net.tav.tav_tlv_platform = Scale Box" "net.tav.tav_hostname = node-$i" \
    "net.tav.tav_timer = $INTERVAL" "net.tav.tav_hold_time = $HOLD" "net.tav.tav_global_run = 1"
done

{
  echo "global: {scrape_interval: ${SCRAPE}s, scrape_timeout: ${SCRAPE}s}"
  echo "scrape_configs:"
  echo "  - job_name: tav"
  echo "    static_configs:"
  echo "      - targets:"
  for i in $(seq 1 "$N"); do echo "          - $(address_of "$i"):$PORT"; done
} > "$WORK/prometheus.yml"
PROM=http://127.0.0.1:9090
helper_in_ns "$HUB" prometheus --config.file="$WORK/prometheus.yml" --storage.tsdb.path="$WORK/tsdb" \
  --web.listen-address=127.0.0.1:9090 --log.level=warn > "$WORK/prometheus.log" 2>&1
wait_until 30 in_ns "$HUB" curl -sf "$PROM/-/ready" || fail "Prometheus did not start"
check() { in_ns "$HUB" python3 "$CHECK" "$PROM" "$@"; }
now() { date +%s.%N; }

start_node() {
  start_daemon "n$1" "${!2}" "$WORK/n$1.conf" --metrics-listen "$(address_of "$1"):$PORT" \
    --metrics-neighbour-times --receive-threads 1 "tav_max_neighbours=$MAX_NEIGHBOURS"
}
# series_are COUNT EXPR: Prometheus has COUNT series of EXPR now.
series_are() { [ "$(check count "$2")" -eq "$1" ]; }
# start_and_converge LAST WHAT: starts appliances 1 to LAST, waits until Prometheus shows
# every one with N-1 neighbours; SLOWEST and MEDIAN are how long that took after the last
# start. Not in a subshell: the daemons must stay this shell's children.
start_and_converge() {
  local i last_start
  for i in $(seq 1 "$1"); do
    [ "$i" -eq "$1" ] && last_start=$(now)
    start_node "$i" "N$i"
  done
  wait_until 60 series_are "$N" "tav_neighbours == $((N - 1))" ||
    fail "no $2: $(check count "tav_neighbours == $((N - 1))") of $N list $((N - 1))"
  local figures
  figures=$(check converged "$N" "$last_start") || fail "$2: $figures"
  read -r SLOWEST MEDIAN <<< "$figures"
}

start_and_converge "$N" convergence
converge=$SLOWEST converge_median=$MEDIAN
steady_since=$(now)

# 50 stop; each observer's entries of them go at their hold time.
: > "$WORK/stopped"
for i in $(seq 1 "$STOP"); do
  stop_daemon "n$i"
  echo "node-$i $(now)" >> "$WORK/stopped"
done
wait_until $((HOLD + AGER + 15)) series_are $((N - STOP)) "tav_neighbours == $((N - 1 - STOP))" ||
  fail "the stopped appliances did not age out: $(check count "tav_neighbours == $((N - 1 - STOP))") of $((N - STOP))"
sleep $((SCRAPE * 2))
for i in $(seq $((STOP + 1)) "$N"); do echo "$(address_of "$i"):$PORT"; done > "$WORK/kept"
read -r pairs expiry_min expiry_max <<< "$(check expiry "$WORK/stopped" "$WORK/kept")" || fail "no expiry figures"

# They start again.
start_and_converge "$STOP" reconvergence
reconverge=$SLOWEST reconverge_median=$MEDIAN
sleep $((INTERVAL * 2))

read -r kept rss_median rss_max rss_growth <<< "$(check rss "$steady_since" "$WORK/kept")"

mkdir -p "$OUT"
drawn=$(in_ns "$HUB" python3 "$TOPOLOGY" --prometheus "$PROM" -o "$OUT/topology-$N") || fail "the topology tool failed"
read -r _ nodes _ links _ one_sided <<< "$drawn"

bound=$((INTERVAL + 1 + SCRAPE))
printf '\n%-58s %s\n' "appliances ($N, interval $INTERVAL s, hold time $HOLD s, scrape every $SCRAPE s)" "figure"
printf '%-58s %s s (median %s s; bound %s s)\n' "all list $((N - 1)) neighbours, after the last start" "$converge" "$converge_median" "$bound"
printf '%-58s %s\n' "entries of $STOP stopped, seen by $((N - STOP)) (pairs)" "$pairs"
printf '%-58s %s .. %s s (bounds -%s .. %s s)\n' "last seen, against when due" "$expiry_min" "$expiry_max" "$SCRAPE" "$((AGER + 1))"
printf '%-58s %s s (median %s s; bound %s s)\n' "all list $((N - 1)) again, after the last restart" "$reconverge" "$reconverge_median" "$bound"
printf '%-58s %s kB median, %s kB max, grew %s kB at most\n' "RSS of the $kept never stopped" "$rss_median" "$rss_max" "$rss_growth"
printf '%-58s %s nodes, %s links (%s one-sided), want %s\n' "topology: $OUT/topology-$N.{svg,png}" "$nodes" "$links" "$one_sided" $((N * (N - 1) / 2))

awk -v c="$converge" -v b="$bound" 'BEGIN { exit !(c <= b) }' || fail "convergence took $converge s, above $bound s"
awk -v c="$reconverge" -v b="$bound" 'BEGIN { exit !(c <= b) }' || fail "reconvergence took $reconverge s, above $bound s"
awk -v e="$expiry_min" -v s="$SCRAPE" 'BEGIN { exit !(e >= -s - 0.5) }' || fail "an entry went $expiry_min s before it was due"
awk -v e="$expiry_max" -v a="$AGER" 'BEGIN { exit !(e <= a + 1.5) }' || fail "an entry stayed $expiry_max s past when it was due"
[ "$rss_growth" -le 1024 ] || fail "a daemon's RSS grew by $rss_growth kB"
[ "$nodes" -eq "$N" ] || fail "the picture has $nodes appliances, not $N"
[ "$links" -eq $((N * (N - 1) / 2)) ] || fail "the picture has $links links, not $((N * (N - 1) / 2))"
[ "$one_sided" -eq 0 ] || fail "$one_sided links are heard from one end only"
for i in $(seq 1 "$N"); do stop_daemon "n$i"; done
echo PASS
