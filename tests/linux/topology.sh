#!/usr/bin/env bash
# tav-topology from a real fleet: four appliances, each a tavd in its own namespace scraped
# by Debian's Prometheus over a management link of its own. alpha and beta are joined by
# two links (parallel, drawn apart on their own ports), beta, gamma and delta share a
# bridge (one segment with three spokes), gamma and delta are also joined directly. The
# picture from Prometheus and the one from `tavctl neighbours --json` have the same
# structure; both stay in TOPOLOGY_OUT.
. "$(dirname "$0")/lib.sh"
. "$(dirname "$0")/prometheus_lib.sh"
require_root_and_fuse
command -v dot >/dev/null || skip "needs graphviz"
command -v curl >/dev/null || skip "needs curl"
ensure_prometheus_package
HERE=$(dirname "$0")
TOOL="$HERE/../../tools/tav-topology"
CHECK="$HERE/../topology/svg_check.py"
OUT=${TOPOLOGY_OUT:-/tmp/tav-topology}
mkdir -p "$OUT"

for name in ALPHA BETA GAMMA DELTA HUB PROM; do make_namespace "$name"; done
# link NS_A NAME_A NS_B NAME_B: a veth pair, both ends up.
link() {
  ip link add "$2" netns "$1" type veth peer name "$4" netns "$3"
  ip -n "$1" link set "$2" up
  ip -n "$3" link set "$4" up
}
link "$ALPHA" eth0 "$BETA" eth0
link "$ALPHA" eth1 "$BETA" eth1
link "$GAMMA" eth1 "$DELTA" eth1
ip -n "$HUB" link add br0 type bridge
ip -n "$HUB" link set br0 up
for end in "$BETA eth2 b" "$GAMMA eth0 g" "$DELTA eth0 d"; do
  read -r ns port side <<< "$end"
  link "$ns" "$port" "$HUB" "to-$side"
  ip -n "$HUB" link set "to-$side" master br0
done

k=0
for name in alpha beta gamma delta; do
  k=$((k + 1))
  ns_var=${name^^}
  link "${!ns_var}" mgmt "$PROM" "m-$name"
  ip -n "${!ns_var}" addr add "10.99.$k.1/24" dev mgmt
  ip -n "$PROM" addr add "10.99.$k.2/24" dev "m-$name"
  write_config "$WORK/$name.conf" "tavd.metrics_listen = 10.99.$k.1:9464" "net.tav.tav_tlv_platform = Lab $name" \
    "net.tav.tav_hostname = $name" "net.tav.tav_timer = 5" "net.tav.tav_int_disable = mgmt" \
    "net.tav.tav_global_run = 1"
  start_daemon "$name" "${!ns_var}" "$WORK/$name.conf"
done

{
  echo "global: {scrape_interval: 1s, scrape_timeout: 1s}"
  echo "scrape_configs:"
  echo "  - job_name: tav"
  echo "    static_configs: [{targets: ['10.99.1.1:9464', '10.99.2.1:9464', '10.99.3.1:9464', '10.99.4.1:9464']}]"
} > "$WORK/prometheus.yml"
helper_in_ns "$PROM" prometheus --config.file="$WORK/prometheus.yml" --storage.tsdb.path="$WORK/tsdb" \
  --web.listen-address=127.0.0.1:9090 --log.level=warn > "$WORK/prometheus.log" 2>&1
value_of() {
  in_ns "$PROM" curl -sf --max-time 5 --data-urlencode "query=$1" http://127.0.0.1:9090/api/v1/query |
    python3 -c 'import json, sys; r = json.load(sys.stdin)["data"]["result"]; print(r[0]["value"][1] if r else "")'
}
# alpha hears 2, beta 4, gamma and delta 3 each.
all_heard() { [ "$(value_of 'count(tav_neighbour_info)')" = 12 ] && [ "$(value_of 'count(tav_device_info)')" = 4 ]; }
wait_until 60 all_heard || fail "Prometheus does not see the 12 neighbours: $(value_of 'count(tav_neighbour_info)')"

expected="appliances 4 links 6 one-sided 0"
structure=(--appliances 4 --segment 3 --links 3 --ports alpha=eth0,eth1 --ports beta=eth0,eth1,eth2
           --link alpha:eth0--beta:eth0 --link alpha:eth1--beta:eth1 --link gamma:eth1--delta:eth1)
drawn=$(in_ns "$PROM" python3 "$TOOL" --prometheus http://127.0.0.1:9090 -o "$OUT/topology-4") ||
  fail "the tool failed with Prometheus"
[ "$(head -n 1 <<< "$drawn")" = "$expected" ] || fail "from Prometheus: $drawn"
python3 "$CHECK" "$OUT/topology-4.svg" "${structure[@]}" || fail "topology-4.svg"
for name in alpha beta gamma delta; do
  eval "root=\$ROOT_$name"
  "$TAVCTL" --root "$root" neighbours --json > "$WORK/$name.json" || fail "tavctl neighbours --json at $name"
done
drawn=$(python3 "$TOOL" --json "$WORK"/{alpha,beta,gamma,delta}.json -o "$OUT/topology-4-json") ||
  fail "the tool failed with tavctl's outputs"
[ "$(head -n 1 <<< "$drawn")" = "$expected" ] || fail "from tavctl: $drawn"
python3 "$CHECK" "$OUT/topology-4-json.svg" "${structure[@]}" || fail "topology-4-json.svg"
echo "pictures: $OUT/topology-4.svg $OUT/topology-4.png $OUT/topology-4-json.svg"
for name in alpha beta gamma delta; do stop_daemon "$name"; done
echo PASS
