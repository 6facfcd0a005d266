#!/usr/bin/env bash
# tav-topology against Debian's Prometheus holding the series of 1,000 appliances on one
# bridge (999,000 neighbour series, backfilled by promtool, as a real fleet's scrapes
# leave them): one segment with 1,000 spokes, from a few queries, each an aggregation or
# about one appliance. Prints how long each step took; the picture stays in TOPOLOGY_OUT.
# Heavy (a 230 MB file, about a minute): label scale, outside the default run.
. "$(dirname "$0")/../linux/lib.sh"
. "$(dirname "$0")/../linux/prometheus_lib.sh"
[ "$(id -u)" -eq 0 ] || skip "needs root (a network namespace for Prometheus)"
command -v dot >/dev/null || skip "needs graphviz"
ensure_prometheus_package
HERE=$(dirname "$0")
OUT=${TOPOLOGY_OUT:-/tmp/tav-topology}
N=${TOPOLOGY_N:-1000}
mkdir -p "$OUT"
make_namespace P

python3 -c "import json, sys; json.dump({'appliances': $N, 'segments': [[[i, 'eth0'] for i in range($N)]],
  'local_device_id': True}, sys.stdout)" > "$WORK/fleet.json"
# A minute old: within the five minutes an instant query looks back.
python3 "$HERE/fake_prometheus.py" "$WORK/fleet.json" --openmetrics "$WORK/fleet.om" --timestamp $(($(date +%s) - 60))
step=$(date +%s)
promtool tsdb create-blocks-from openmetrics "$WORK/fleet.om" "$WORK/tsdb" > "$WORK/backfill.log" 2>&1 ||
  fail "promtool backfill: $(tail -n 3 "$WORK/backfill.log")"
rm -f "$WORK/fleet.om"
echo "backfill: $(($(date +%s) - step)) s"
printf 'global: {scrape_interval: 15s}\nscrape_configs: []\n' > "$WORK/prometheus.yml"
helper_in_ns "$P" prometheus --config.file="$WORK/prometheus.yml" --storage.tsdb.path="$WORK/tsdb" \
  --web.listen-address=127.0.0.1:9090 --log.level=warn > "$WORK/prometheus.log" 2>&1
held() {
  in_ns "$P" curl -sf --max-time 60 --data-urlencode 'query=count(tav_neighbour_info)' \
    http://127.0.0.1:9090/api/v1/query | has "\"$((N * (N - 1)))\""
}
wait_until 120 held || fail "Prometheus does not hold the $((N * (N - 1))) series"
start=$(date +%s%N)
drawn=$(in_ns "$P" python3 "$HERE/../../tools/tav-topology" --prometheus http://127.0.0.1:9090 \
  -o "$OUT/topology-prometheus-$N") || fail "the tool failed"
took=$((($(date +%s%N) - start) / 1000000))
[ "$(head -n 1 <<< "$drawn")" = "appliances $N links $((N * (N - 1) / 2)) one-sided 0" ] || fail "drawn: $drawn"
python3 "$HERE/svg_check.py" "$OUT/topology-prometheus-$N.svg" --appliances "$N" --segment "$N" --links 0 ||
  fail "topology-prometheus-$N.svg"
python3 "$HERE/segment_check.py" "$OUT/topology-prometheus-$N.svg" --segment "$N" --links 0 ||
  fail "topology-prometheus-$N.svg"
echo "drawn from Prometheus in $took ms ($(tail -n 1 <<< "$drawn")): $OUT/topology-prometheus-$N.svg"
echo PASS
