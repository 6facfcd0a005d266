#!/usr/bin/env bash
# The shipped Prometheus rules against the pages of a real tavd: alpha hears beta, gamma
# and delta on three links; then beta stops (its last word takes it out of alpha's table),
# alpha switches its port to gamma off (tavctl disable), and delta's port is taken down so
# that alpha's link loses its carrier; gamma and delta then age out. The two pages become
# promtool's input series, one
# before and one after; TavNeighbourLost must name beta alone, TavLinkLost delta's port
# alone (gamma's was switched off), and tav:link:info give the
# three links with both ends' names. promtool check metrics reads both pages.
. "$(dirname "$0")/lib.sh"
. "$(dirname "$0")/prometheus_lib.sh"
. "$(dirname "$0")/tavctl_lib.sh"
require_root_and_fuse
command -v curl >/dev/null || skip "needs curl"
command -v python3 >/dev/null || skip "needs python3"
ensure_prometheus_package
RULES=$(cd "$(dirname "$0")/../../packaging/prometheus" && pwd)/tav-rules.yml

make_namespace A
for peer in B C D; do make_namespace "$peer"; done
# alpha's ends are eth0 (to beta), eth1 (to gamma), eth2 (to delta); each peer's is eth0.
link_to() {
  ip link add "$1" netns "$A" type veth peer name eth0 netns "$2"
  ip -n "$A" link set "$1" up
  ip -n "$2" link set eth0 up
}
link_to eth0 "$B"
link_to eth1 "$C"
link_to eth2 "$D"
write_config "$WORK/a.conf" "net.tav.tav_tlv_platform = Alpha" "net.tav.tav_hostname = alpha" \
  "net.tav.tav_timer = 5" "net.tav.tav_global_run = 1"
# A short hold time, so that alpha ages gamma and delta out soon once it stops hearing them.
for name in beta gamma delta; do
  write_config "$WORK/$name.conf" "net.tav.tav_tlv_platform = Box" "net.tav.tav_hostname = $name" \
    "net.tav.tav_timer = 5" "net.tav.tav_hold_time = 12" "net.tav.tav_global_run = 1"
done
URL=http://127.0.0.1:9464/metrics
start_daemon a "$A" "$WORK/a.conf" --metrics-listen 127.0.0.1:9464
start_daemon beta "$B" "$WORK/beta.conf"
start_daemon gamma "$C" "$WORK/gamma.conf"
start_daemon delta "$D" "$WORK/delta.conf"
scrape() { in_ns "$A" curl -sf --max-time 5 -o "$1" "$URL"; }

for name in beta gamma delta; do
  wait_until 12 report_has "$ROOT_a" "Device ID: $name" || fail "alpha does not list $name: $(report "$ROOT_a")"
done
scrape "$WORK/before.txt" || fail "no answer at $URL"
check_exposition "$WORK/before.txt"

stop_daemon beta
tavctl_at a disable eth1 > /dev/null || fail "tavctl disable eth1 failed"
ip -n "$D" link set eth0 down
wait_until 10 report_lacks "$ROOT_a" "Device ID: beta" || fail "beta's last word did not take it out"
for name in gamma delta; do
  wait_until 20 report_lacks "$ROOT_a" "Device ID: $name" || fail "$name is not aged out: $(report "$ROOT_a")"
done
has_line() { grep -qxF -- "$2" "$1"; }
scrape_until_carrier_lost() {
  scrape "$WORK/after.txt" && has_line "$WORK/after.txt" 'tav_interface_link_up{interface="eth2"} 0'
}
wait_until 10 scrape_until_carrier_lost || fail "eth2's carrier is not lost: $(grep link_up "$WORK/after.txt")"
check_exposition "$WORK/after.txt"
for series in 'tav_interface_state{interface="eth1",state="off"} 1' 'tav_interface_state{interface="eth0",state="on"} 1' \
  'tav_interface_link_up{interface="eth0"} 1'; do
  has_line "$WORK/after.txt" "$series" || fail "after: no line $series"
done

# The pages as series of one appliance: the first from 0 to 9 minutes, the second from 10
# to 30; a series that the second lacks left the scrape at 10 minutes.
python3 - "$WORK/before.txt" "$WORK/after.txt" "$RULES" > "$WORK/rules_test.yml" <<'PY' || fail "cannot make the test"
import re, sys
def page(path):
    series = {}
    for line in open(path, encoding="utf-8"):
        if line.startswith("#") or not line.strip():
            continue
        name_labels, value = line.rstrip("\n").rsplit(" ", 1)
        m = re.match(r"([a-zA-Z_:][a-zA-Z0-9_:]*)(\{(.*)\})?$", name_labels)
        inner = m.group(3)
        key = '%s{job="tavd",instance="alpha:9464"%s}' % (m.group(1), "," + inner if inner else "")
        series[key] = value
    return series
before, after = page(sys.argv[1]), page(sys.argv[2])
def quoted(text):
    return "'" + text.replace("'", "''") + "'"
print("rule_files: [%s]" % sys.argv[3])
print("evaluation_interval: 1m")
print("tests:\n  - interval: 1m\n    input_series:")
for key in sorted(set(before) | set(after)):
    first = "%sx9" % before[key] if key in before else "_x9"
    then = "%sx20" % after[key] if key in after else "stale"
    print("      - series: %s\n        values: '%s %s'" % (quoted(key), first, then))
info = [k for k in before if k.startswith("tav_neighbour_info{")]
def labels(key):
    return dict(re.findall(r'([a-z_]+)="((?:[^"\\]|\\.)*)"', key[key.index("{"):]))
lost = [labels(k) for k in info if labels(k)["device_id"] == "beta"]
assert len(lost) == 1 and len(info) == 3, info
print("    alert_rule_test:")
print("      - eval_time: 12m\n        alertname: TavNeighbourLost\n        exp_alerts:")
print("          - exp_labels:")
for k, v in sorted(dict(lost[0], severity="warning").items()):
    if v:  # Prometheus keeps no label whose value is empty
        print('              %s: "%s"' % (k, v))
print('            exp_annotations: {summary: "alpha lost neighbour beta (%s) on eth0"}' % lost[0]["port"])
print("      - eval_time: 12m\n        alertname: TavLinkLost\n        exp_alerts:")
print('          - exp_labels: {severity: warning, job: tavd, instance: "alpha:9464", interface: eth2}')
print('            exp_annotations: {summary: "eth2 at alpha:9464 had a neighbour and lost its link"}')
for alert in ("TavProtocolOff", "TavTableNearlyFull", "TavTableRefusing", "TavBadFrames", "TavTimingMakesPeersFlap",
              "TavNeighbourChanged"):
    print("      - eval_time: 12m\n        alertname: %s\n        exp_alerts: []" % alert)
print("    promql_expr_test:\n      - expr: tav:link:info\n        eval_time: 5m\n        exp_samples:")
for local_port, device in (("eth0", "beta"), ("eth1", "gamma"), ("eth2", "delta")):
    print("          - labels: 'tav:link:info{local_device_id=\"alpha\",local_port=\"%s\",device_id=\"%s\",port=\"eth0\"}'"
          % (local_port, device))
    print("            value: 1")
PY
promtool test rules "$WORK/rules_test.yml" > "$WORK/promtool-rules.out" 2>&1 ||
  fail "the rules on alpha's pages: $(cat "$WORK/promtool-rules.out")"
echo "the rules on real pages: beta lost, gamma switched off and delta's carrier lost are told apart"
stop_daemon a
