#!/usr/bin/env bash
# Beyond one Prometheus: Debian's VictoriaMetrics behind the fleet queries. A fabric's
# series (8 spines x 250 leaves, one cable swapped and one missing; ENGINES_SPINES and
# ENGINES_LEAVES for another size), served as the daemons would serve them, are scraped
# by Debian's Prometheus, which evaluates the shipped rules and the plan's and
# remote-writes the raw series into VictoriaMetrics; vmalert evaluates the same rules
# against VictoriaMetrics and writes what they record back into it. Then the same answers
# come from both engines: the neighbour series, tav:link:info as each recorded it, the
# plan's alerts (pending: they wait 5 minutes; no Alertmanager listens), and tav-topology's summary, picture and
# plan check. Prints each engine's series and the picture's query time, and their ratio.
. "$(dirname "$0")/../linux/lib.sh"
. "$(dirname "$0")/../linux/prometheus_lib.sh"
[ "$(id -u)" -eq 0 ] || skip "needs root (a network namespace for the engines)"
command -v rsvg-convert >/dev/null || skip "needs rsvg-convert (librsvg2-bin)"
ensure_prometheus_package
# Debian's victoria-metrics package (victoria-metrics and vmalert), installed when missing.
command -v victoria-metrics >/dev/null && command -v vmalert >/dev/null ||
  (. "$(dirname "$0")/../../tools/deps.sh" && TAV_PACKAGES=(victoria-metrics) && tav_ensure_packages) \
    > "$WORK/apt-vm.log" 2>&1 || skip "needs Debian's victoria-metrics package: $(tail -n 1 "$WORK/apt-vm.log")"
HERE=$(dirname "$0")
TOOL="$HERE/../../tools/tav-topology"
RULES="$HERE/../../packaging/prometheus/tav-rules.yml"
OUT=${TOPOLOGY_OUT:-/tmp/tav-topology}
SPINES=${ENGINES_SPINES:-8}
LEAVES=${ENGINES_LEAVES:-250}
LINKS=$((SPINES * LEAVES))
mkdir -p "$OUT"
make_namespace E

python3 "$HERE/fabric_fleet.py" "$WORK/fabric" --spines "$SPINES" --leaves "$LEAVES" \
  --swap leaf-3:e1,leaf-4:e1 --drop leaf-7:e2
python3 "$TOOL" --plan "$WORK/fabric/plan" --plan-rules "$WORK/plan-rules.yml"
helper_in_ns "$E" python3 "$HERE/json_exporter.py" "$WORK/fabric" --port-file "$WORK/exporter.port"
wait_until 30 test -s "$WORK/exporter.port" || fail "the exporter did not start"

helper_in_ns "$E" victoria-metrics -storageDataPath="$WORK/vm" -httpListenAddr=127.0.0.1:8428 \
  -search.latencyOffset=1s -loggerLevel=ERROR > "$WORK/victoria-metrics.log" 2>&1
{
  echo "global: {scrape_interval: 2s, scrape_timeout: 2s, evaluation_interval: 2s}"
  echo "rule_files: ['$(realpath "$RULES")', '$WORK/plan-rules.yml']"
  echo "scrape_configs:"
  echo "  - job_name: tavd"
  echo "    honor_labels: true"
  echo "    static_configs: [{targets: ['127.0.0.1:$(cat "$WORK/exporter.port")']}]"
  echo "remote_write:"
  echo "  - url: http://127.0.0.1:8428/api/v1/write"
  echo "    queue_config: {batch_send_deadline: 1s}"
  # The raw series only: VictoriaMetrics records its own.
  echo "    write_relabel_configs: [{source_labels: [__name__], regex: 'tav:.*|ALERTS.*', action: drop}]"
} > "$WORK/prometheus.yml"
helper_in_ns "$E" prometheus --config.file="$WORK/prometheus.yml" --storage.tsdb.path="$WORK/tsdb" \
  --web.listen-address=127.0.0.1:9090 --log.level=warn > "$WORK/prometheus.log" 2>&1
helper_in_ns "$E" vmalert -rule="$(realpath "$RULES")" -rule="$WORK/plan-rules.yml" \
  -datasource.url=http://127.0.0.1:8428 -remoteWrite.url=http://127.0.0.1:8428 \
  -remoteWrite.flushInterval=1s -evaluationInterval=2s -httpListenAddr=127.0.0.1:8880 \
  -notifier.url=http://127.0.0.1:9093 \
  -loggerLevel=ERROR > "$WORK/vmalert.log" 2>&1

PROM=http://127.0.0.1:9090
VM=http://127.0.0.1:8428
# value_of ENGINE QUERY: the value of a query's first sample, or nothing.
value_of() {
  in_ns "$E" curl -sf --max-time 10 --data-urlencode "query=$2" "$1/api/v1/query" |
    python3 -c 'import json, sys; r = json.load(sys.stdin)["data"]["result"]; print(r[0]["value"][1] if r else "")'
}
# Each end of each link seen is a neighbour series: two per cable, less the missing one's.
ENDS=$((2 * LINKS - 2))
holds() { [ "$(value_of "$1" "$2")" = "$3" ]; }
for engine in "$PROM" "$VM"; do
  wait_until 90 holds "$engine" 'count(tav_neighbour_info)' "$ENDS" ||
    fail "$engine holds $(value_of "$engine" 'count(tav_neighbour_info)') neighbour series, not $ENDS"
  wait_until 60 holds "$engine" 'count(tav:link:info)' "$ENDS" ||
    fail "$engine records $(value_of "$engine" 'count(tav:link:info)') tav:link:info series, not $ENDS"
done
# The plan's alerts, pending in both: Prometheus's, and vmalert's over VictoriaMetrics.
alerts() {
  in_ns "$E" curl -sf --max-time 10 "$1" | python3 -c '
import json, sys
alerts = json.load(sys.stdin)["data"]["alerts"]
names = [":".join(a["labels"][k] for k in ("alertname", "local_device_id", "local_port")) for a in alerts]
print(" ".join(sorted(n for n in names if n.startswith(("TavPlanned", "TavLink")))))'
}
expected="TavLinkMiswired:leaf-3:e1 TavLinkMiswired:leaf-4:e1 TavLinkMiswired:spine-1:l3 TavLinkMiswired:spine-1:l4"
expected+=" TavPlannedLinkMissing:leaf-7:e2 TavPlannedLinkMissing:spine-2:l7"
for api in "$PROM/api/v1/alerts" "http://127.0.0.1:8880/api/v1/alerts"; do
  wait_until 30 eval '[ "$(alerts "$api")" = "$expected" ]' || fail "$api: $(alerts "$api"), not $expected"
done

# draw ENGINE NAME: tav-topology from ENGINE, three times; DRAWN its output, MS the fastest.
draw() {
  local start took status
  MS=
  for _ in 1 2 3; do
    start=$(date +%s%N)
    status=0
    DRAWN=$(in_ns "$E" python3 "$TOOL" --prometheus "$1" -o "$OUT/$2" --plan "$WORK/fabric/plan") || status=$?
    took=$((($(date +%s%N) - start) / 1000000))
    [ "$status" -eq 3 ] || fail "tav-topology from $1 exits $status, not 3: $DRAWN"
    if [ -z "$MS" ] || [ "$took" -lt "$MS" ]; then MS=$took; fi
  done
}
draw "$PROM" engines-prometheus
from_prometheus=$DRAWN
prometheus_ms=$MS
draw "$VM" engines-victoria-metrics
[ "$DRAWN" = "$from_prometheus" ] || fail "from VictoriaMetrics: $DRAWN; from Prometheus: $from_prometheus"
[ "$(head -n 1 <<< "$DRAWN")" = "appliances $((SPINES + LEAVES)) links $((LINKS - 1)) one-sided 0" ] ||
  fail "drawn: $DRAWN"
grep -qx "planned $LINKS found $((LINKS - 3)) miswired 2 missing 1 unplanned 2" <<< "$DRAWN" || fail "checked: $DRAWN"
sheets=("$OUT"/engines-victoria-metrics-sheet-*.svg)
python3 "$HERE/fabric_check.py" "${sheets[@]}" --all-links "$((LINKS - 1))" > /dev/null ||
  fail "the picture from VictoriaMetrics"
series_prometheus=$(value_of "$PROM" 'count({__name__=~"tav.*"})')
series_vm=$(value_of "$VM" 'count({__name__=~"tav.*"})')
echo "engine            tav series   picture and plan check (fastest of 3)"
printf 'Prometheus        %10s   %6d ms\n' "$series_prometheus" "$prometheus_ms"
printf 'VictoriaMetrics   %10s   %6d ms   (%s of Prometheus'"'"'s time)\n' "$series_vm" "$MS" \
  "$(python3 -c "print(f'{$MS / max(1, $prometheus_ms):.2f}')")"
echo "pictures: $OUT/engines-prometheus.svg $OUT/engines-victoria-metrics.svg"
echo PASS
