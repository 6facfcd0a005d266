#!/usr/bin/env bash
# A segment of N appliances (SCALE_N, 250 by default), each a tavd in its own network
# namespace on one bridge (a chain of bridges past a bridge's 1,023 ports), scraped by a
# real Prometheus; every figure is read back from Prometheus alone:
#   - every appliance lists its N-1 neighbours within one interval plus one second (plus
#     one scrape interval, the resolution of what Prometheus sees) after the last start;
#   - after 50 stop (without a last word), their entries go at their hold time (no scrape
#     sees one gone more than a scrape interval before it was due) and no later than the
#     ager's period after;
#   - after they start again, the fleet converges again within the same bound;
#   - no receive ring dropped a frame, and the RSS of the daemons that ran throughout
#     stays flat;
#   - the topology tool draws N appliances and N(N-1)/2 links.
# Prints a table of those figures. SCALE_MAX_NEIGHBOURS sets tav_max_neighbours (1024 by
# default above 256 appliances); SCALE_OUT keeps the topology picture (default
# /tmp/tav-scale-N) and, when a check fails, the evidence: every daemon's figures and
# status, and Prometheus's view of the fleet at that moment.
#
# Needs root, /dev/fuse and kernel limits above Linux's defaults, which fit about 32 such
# namespaces: see the checks below.
. "$(dirname "$0")/lib.sh"
. "$(dirname "$0")/prometheus_lib.sh"
require_root_and_fuse
ensure_prometheus_package

TAVCTL=${TAVCTL:-$(dirname "$TAVD")/../tavctl/tavctl}
N=${SCALE_N:-250}
MAX_NEIGHBOURS=${SCALE_MAX_NEIGHBOURS:-$([ "$N" -le 257 ] && echo 256 || echo 1024)}
OUT=${SCALE_OUT:-/tmp/tav-scale-$N}
INTERVAL=5
HOLD=15
# Prometheus takes in every daemon's full table at each scrape: past 250 appliances on a
# few CPUs a scrape a second would time out, so it slows down with the fleet.
SCRAPE=$(((N + 249) / 250))
AGER=10  # the module's ager runs every 10 s
STOP=50
PORT=9464
BRIDGE_PORTS=1000  # below the 1,023 ports a bridge takes, one left to join the next one
TOPOLOGY="$(dirname "$0")/../../tools/tav-topology"
CHECK="$(dirname "$0")/scale_check.py"
[ "$N" -gt "$STOP" ] || fail "SCALE_N must be above $STOP"
[ $((N - 1)) -le "$MAX_NEIGHBOURS" ] || fail "tav_max_neighbours=$MAX_NEIGHBOURS cannot hold $((N - 1)) neighbours"
command -v dot >/dev/null || skip "needs graphviz"

# Every advertisement is flooded to every port of the bridge at once, and each lands in the
# receiving CPU's backlog; the hub resolves every appliance's address; every daemon and
# Prometheus's connection to it hold files, and every daemon its threads.
need_limit() {
  local value
  value=$(sysctl -n "$1")
  [ "$value" -ge "$2" ] || fail "kernel limit: sysctl $1 = $value; $N appliances need at least $2 (sysctl -w $1=$2)"
}
need_limit net.core.netdev_max_backlog $((N * 8))
need_limit net.ipv4.neigh.default.gc_thresh3 $((N * 4))
need_limit kernel.threads-max $((N * 16))
need_limit kernel.pid_max $((N * 16))
[ "$(ulimit -n)" -ge $((N * 4)) ] || fail "limit: ulimit -n = $(ulimit -n); Prometheus needs at least $((N * 4)) open files"

address_of() { echo "198.18.$(($1 / 200)).$(($1 % 200 + 1))"; }

# A bridge takes at most 1,023 ports (the kernel's BR_MAX_PORTS): past BRIDGE_PORTS
# appliances another bridge joins the last one by a veth pair, one segment still.
bridge_of() { echo "br$((($1 - 1) / BRIDGE_PORTS))"; }
make_namespace HUB
for b in $(seq 0 $(((N - 1) / BRIDGE_PORTS))); do
  ip -n "$HUB" link add "br$b" type bridge
  ip -n "$HUB" link set "br$b" up
  [ "$b" -eq 0 ] && continue
  ip -n "$HUB" link add "up$b" type veth peer name "down$b"
  ip -n "$HUB" link set "up$b" master "br$((b - 1))" up
  ip -n "$HUB" link set "down$b" master "br$b" up
done
ip -n "$HUB" addr add 198.18.255.254/16 dev br0
for i in $(seq 1 "$N"); do
  make_namespace "N$i"
  eval "ns=\$N$i"
  ip link add eth0 netns "$ns" type veth peer name "p$i" netns "$HUB"
  ip -n "$HUB" link set "p$i" master "$(bridge_of "$i")" up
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
  --web.listen-address=127.0.0.1:9090 --web.enable-admin-api --log.level=warn > "$WORK/prometheus.log" 2>&1
wait_until 30 in_ns "$HUB" curl -sf "$PROM/-/ready" || fail "Prometheus did not start"
check() { in_ns "$HUB" python3 "$CHECK" "$PROM" "$@"; }
now() { date +%s.%N; }

# On a failure the evidence stays in OUT, taken at once: what Prometheus sees (a few
# queries and a snapshot of its database), then every daemon's figures (a SIGUSR1 line in
# its log) and status.
evidence_on_failure "$OUT"
gather_evidence() {
  local dir=$1 expr i pid root running snapshot
  mkdir -p "$dir/daemons"
  if [ -n "${PROM:-}" ]; then
    for expr in up tav_neighbours tavd_frames_dropped_total tavd_frames_received_total \
                process_resident_memory_bytes scrape_duration_seconds; do
      in_ns "$HUB" curl -s --max-time 60 "$PROM/api/v1/query" --data-urlencode "query=$expr" \
        > "$dir/prometheus-$expr.json" || true
    done
    snapshot=$(in_ns "$HUB" curl -s --max-time 120 -XPOST "$PROM/api/v1/admin/tsdb/snapshot" |
               sed -n 's/.*"name":"\([^"]*\)".*/\1/p') || true
    [ -n "$snapshot" ] && cp -al "$WORK/tsdb/snapshots/$snapshot" "$dir/tsdb" 2>/dev/null || true
    cp "$WORK/prometheus.yml" "$WORK/prometheus.log" "$dir/" 2>/dev/null || true
  fi
  running=" $(jobs -p | tr '\n' ' ') "
  for i in $(seq 1 "$N"); do
    eval "pid=\${PID_n$i:-}"
    [ -n "$pid" ] && [[ $running == *" $pid "* ]] && kill -USR1 "$pid" 2>/dev/null || true
  done
  sleep 3
  for i in $(seq 1 "$N"); do
    cp "$WORK/n$i.log" "$dir/daemons/" 2>/dev/null || true
    eval "root=\${ROOT_n$i:-}"
    [ -n "$root" ] && { timeout 5 "$TAVCTL" --root "$root" status --json > "$dir/daemons/n$i.status.json" 2>&1 || true; }
  done
}

# No last word: the stopped ones must age out at their hold time. The seconds left of
# each entry tell when it is due; past 500 appliances their series would triple what
# Prometheus holds, so there the entries' info series alone tell when they went.
NEIGHBOUR_TIMES=()
[ "$N" -gt 500 ] || NEIGHBOUR_TIMES=(--metrics-neighbour-times)
start_node() {
  start_daemon "n$1" "${!2}" "$WORK/n$1.conf" --metrics-listen "$(address_of "$1"):$PORT" \
    "${NEIGHBOUR_TIMES[@]}" --receive-threads 1 "tav_max_neighbours=$MAX_NEIGHBOURS" tav_leave=0
}
# listing NEIGHBOURS: how many appliances list that many. A series whose last scrape
# failed (a daemon slow to answer) is stale at that moment, so each appliance's last
# sample of the past few scrapes counts.
listing() { check count "last_over_time(tav_neighbours[$((SCRAPE * 5))s]) == $1"; }
# listing_are COUNT NEIGHBOURS: COUNT appliances list that many.
listing_are() { [ "$(listing "$2")" -eq "$1" ]; }
# start_and_converge LAST WHAT: starts appliances 1 to LAST, waits until Prometheus shows
# every one with N-1 neighbours; SLOWEST and MEDIAN are how long that took after the last
# one was up (its files served). Not in a subshell: the daemons must stay this shell's
# children.
start_and_converge() {
  local i last_start
  for i in $(seq 1 "$1"); do start_node "$i" "N$i"; done
  last_start=$(now)
  wait_until 60 listing_are "$N" $((N - 1)) || fail "no $2: $(listing $((N - 1))) of $N list $((N - 1))"
  local figures
  figures=$(check converged "$N" "$last_start") || fail "$2: $figures"
  read -r SLOWEST MEDIAN <<< "$figures"
}

test_start=$(now)
start_and_converge "$N" convergence
converge=$SLOWEST converge_median=$MEDIAN
steady_since=$(now)

# 50 stop; each observer's entries of them go at their hold time.
: > "$WORK/stopped"
for i in $(seq 1 "$STOP"); do
  stop_daemon "n$i"
  echo "node-$i $(now)" >> "$WORK/stopped"
done
wait_until $((HOLD + AGER + 15 + SCRAPE * 5)) listing_are $((N - STOP)) $((N - 1 - STOP)) ||
  fail "the stopped appliances did not age out: $(listing $((N - 1 - STOP))) of $((N - STOP)) list $((N - 1 - STOP))"
sleep $((SCRAPE * 2))
for i in $(seq $((STOP + 1)) "$N"); do echo "$(address_of "$i"):$PORT"; done > "$WORK/kept"
read -r pairs expiry_min expiry_max expiry_from <<< "$(check expiry "$WORK/stopped" "$WORK/kept" "$HOLD")" ||
  fail "no expiry figures"
# From the info series alone, an entry's due time is known to within an interval.
early=$SCRAPE
[ "$expiry_from" = left ] || early=$((SCRAPE + INTERVAL))

# They start again.
start_and_converge "$STOP" reconvergence
reconverge=$SLOWEST reconverge_median=$MEDIAN
sleep $((INTERVAL * 2))

read -r kept rss_median rss_max rss_growth <<< "$(check rss "$steady_since" "$WORK/kept")"
# Frames the receive rings dropped (or tavd took off them and did not hand on), by any
# daemon at any time of the run, restarted ones included.
run_seconds=$(awk -v a="$test_start" -v b="$(now)" 'BEGIN { printf "%d", b - a + 10 }')
ring_drops=$(check value "sum(max_over_time(tavd_frames_dropped_total[${run_seconds}s]))")
ring_drops_max=$(check value "max(max_over_time(tavd_frames_dropped_total[${run_seconds}s]))")
scrapes=$(check value "sum(count_over_time(up[${run_seconds}s]))")
scrapes_failed=$((scrapes - $(check value "sum(sum_over_time(up[${run_seconds}s]))")))
# open/read/close of a full table's report, on 20 of the appliances.
read -r read_median read_max <<< "$(python3 - "$WORK" <<'READS'
import statistics, sys, time
times = []
for i in range(1, 21):
    for _ in range(5):
        start = time.perf_counter()
        with open(f"{sys.argv[1]}/n{i * 2}/net/tav/cache_dump", "rb") as f:
            f.read()
        times.append((time.perf_counter() - start) * 1000)
print(f"{statistics.median(times):.2f} {max(times):.2f}")
READS
)"


bound=$((INTERVAL + 1 + SCRAPE))
printf '\n%-58s %s\n' "appliances ($N, interval $INTERVAL s, hold time $HOLD s, scrape every $SCRAPE s)" "figure"
printf '%-58s %s s (median %s s; bound %s s)\n' "all list $((N - 1)) neighbours, after the last was up" "$converge" "$converge_median" "$bound"
printf '%-58s %s\n' "entries of $STOP stopped, seen by $((N - STOP)) (pairs)" "$pairs"
printf '%-58s %s .. %s s (bounds -%s .. %s s; due from %s)\n' "last seen, against when due" "$expiry_min" "$expiry_max" "$early" "$((AGER + 1))" "$expiry_from"
printf '%-58s %s s (median %s s; bound %s s)\n' "all list $((N - 1)) again, after the last restarted was up" "$reconverge" "$reconverge_median" "$bound"
printf '%-58s %s kB median, %s kB max, grew %s kB at most\n' "RSS of the $kept never stopped" "$rss_median" "$rss_max" "$rss_growth"
printf '%-58s %s in all, %s at most by one daemon\n' "frames dropped by the receive rings" "$ring_drops" "$ring_drops_max"
printf '%-58s %s ms median, %s ms max\n' "cache_dump open/read/close at a full table" "$read_median" "$read_max"
printf '%-58s %s of %s\n' "scrapes that failed (the daemons not yet up included)" "$scrapes_failed" "$scrapes"

# The figures are out before the picture is drawn, which takes long.
mkdir -p "$OUT"
drawn=$(in_ns "$HUB" python3 "$TOPOLOGY" --prometheus "$PROM" -o "$OUT/topology-$N") || fail "the topology tool failed"
read -r _ nodes _ links _ one_sided <<< "$drawn"
printf '%-58s %s nodes, %s links (%s one-sided), want %s\n' "topology: $OUT/topology-$N.{svg,png}" "$nodes" "$links" "$one_sided" $((N * (N - 1) / 2))

awk -v c="$converge" -v b="$bound" 'BEGIN { exit !(c <= b) }' || fail "convergence took $converge s, above $bound s"
awk -v c="$reconverge" -v b="$bound" 'BEGIN { exit !(c <= b) }' || fail "reconvergence took $reconverge s, above $bound s"
awk -v e="$expiry_min" -v s="$early" 'BEGIN { exit !(e >= -s - 0.5) }' || fail "an entry went $expiry_min s before it was due"
awk -v e="$expiry_max" -v a="$AGER" 'BEGIN { exit !(e <= a + 1.5) }' || fail "an entry stayed $expiry_max s past when it was due"
[ "$rss_growth" -le 1024 ] || fail "a daemon's RSS grew by $rss_growth kB"
[ "$ring_drops" -eq 0 ] || fail "the receive rings dropped $ring_drops frames"
[ "$nodes" -eq "$N" ] || fail "the picture has $nodes appliances, not $N"
[ "$links" -eq $((N * (N - 1) / 2)) ] || fail "the picture has $links links, not $((N * (N - 1) / 2))"
[ "$one_sided" -eq 0 ] || fail "$one_sided links are heard from one end only"
for i in $(seq 1 "$N"); do stop_daemon "n$i"; done
echo PASS
