#!/usr/bin/env bash
# A restart that Prometheus does not notice: a real Prometheus scrapes tavd every second
# while it is restarted three times, and every scrape that was answered lists every
# neighbour. The peer's interval is 60 s, so only the state file can bring them back.
. "$(dirname "$0")/lib.sh"
. "$(dirname "$0")/prometheus_lib.sh"
require_root_and_fuse
ensure_prometheus_package

joined_pair 192.0.2.1/24 192.0.2.2/24
conf=("net.tav.tav_tlv_platform = Node" "net.tav.tav_timer = 60")
write_config "$WORK/a.conf" "${conf[@]}" "net.tav.tav_hostname = node-a" "net.tav.tav_global_run = 1"
write_config "$WORK/b.conf" "${conf[@]}" "net.tav.tav_hostname = node-b" "net.tav.tav_global_run = 1"
LISTEN=127.0.0.1:9464  # a's own loopback
start_a() { start_daemon a "$A" "$WORK/a.conf" --metrics-listen "$LISTEN"; }

start_a
start_daemon b "$B" "$WORK/b.conf"
for case in valid valid-v2 hostile-text; do in_ns "$B" "$FRAME_TOOL" send eth0 "$case"; done
lists_four() { [ "$(grep -c '^Device ID:' "$ROOT_a/net/tav/cache_dump")" -eq 4 ]; }
wait_until 5 lists_four ||
  fail "a lists other than 4: $(report "$ROOT_a")"

cat > "$WORK/prometheus.yml" << EOF
global: {scrape_interval: 1s, scrape_timeout: 1s}
scrape_configs:
  - job_name: tav
    static_configs: [{targets: ["$LISTEN"]}]
EOF
PROM=http://127.0.0.1:9090
helper_in_ns "$A" prometheus --config.file="$WORK/prometheus.yml" --storage.tsdb.path="$WORK/tsdb" \
  --web.listen-address=127.0.0.1:9090 --log.level=warn > "$WORK/prometheus.log" 2>&1
wait_until 30 in_ns "$A" curl -sf "$PROM/-/ready" > /dev/null || fail "Prometheus did not start"
# query EXPR [TIME]: the instant query's answer, at TIME if given.
query() { in_ns "$A" curl -sf --get "$PROM/api/v1/query" --data-urlencode "query=$1" ${2:+--data-urlencode "time=$2"}; }
# value EXPR [TIME]: its one value, or nothing.
value() {
  query "$@" |
    python3 -c 'import json,sys; r=json.load(sys.stdin)["data"]["result"]; print(r[0]["value"][1] if r else "")'
}
sees() { [ "$(value "$1")" = "$2" ]; }
wait_until 20 sees 'count(tav_neighbour_info)' 4 || fail "Prometheus does not see 4 neighbours: up=$(value up), count=$(value "count(tav_neighbour_info)")"
started=$(date +%s)

for round in 1 2 3; do
  sleep 3
  stop_daemon a
  start_a
done
sleep 3
# Every query over one window that ended a second ago, so that the scrape being written
# meanwhile is in none of them or in all.
end=$(( $(date +%s) - 1 ))
window=$(( end - started ))s

# Over the window: the scrapes answered, and per neighbour the scrapes that listed it.
answered=$(value "sum_over_time(up[$window])" "$end")
missed=$(value "count_over_time(up[$window]) - sum_over_time(up[$window])" "$end")
[ -n "$answered" ] && [ "$answered" -ge 6 ] || fail "only $answered scrapes answered over $window"
listed=$(query "count_over_time(tav_neighbour_info[$window])" "$end" |
  python3 -c 'import json,sys; print(" ".join(s["value"][1] for s in json.load(sys.stdin)["data"]["result"]))')
echo "scrapes over $window: $answered answered, $missed missed during the restarts; listed: $listed"
[ "$(wc -w <<< "$listed")" -eq 4 ] || fail "not 4 neighbour series over the restarts: $listed"
for n in $listed; do
  [ "$n" = "$answered" ] || fail "a neighbour missing from $((answered - n)) of $answered answered scrapes"
done
stop_daemon a
stop_daemon b
echo PASS
