#!/usr/bin/env bash
# Neighbours follow the links: taking the local link down removes what was learnt on it at
# once, deleting the veth removes the device record and its neighbours, and a peer that
# stops advertising leaves when its hold time runs out.
. "$(dirname "$0")/lib.sh"
require_root_and_fuse

make_namespace A
make_namespace B
make_namespace C
join "$A" 192.0.2.1/24 "$B" 192.0.2.2/24
ip link add eth1 netns "$A" type veth peer name eth0 netns "$C"
ip -n "$A" addr add 198.51.100.1/24 dev eth1
ip -n "$C" addr add 198.51.100.2/24 dev eth0
ip -n "$A" link set eth1 up
ip -n "$C" link set eth0 up
common=("net.tav.tav_timer = 1" "net.tav.tav_hold_time = 3" "net.tav.tav_global_run = 1")
write_config "$WORK/a.conf" "net.tav.tav_tlv_platform = Hub" "net.tav.tav_hostname = hub" "${common[@]}"
write_config "$WORK/b.conf" "net.tav.tav_tlv_platform = Leaf" "net.tav.tav_hostname = leaf-b" "${common[@]}"
write_config "$WORK/c.conf" "net.tav.tav_tlv_platform = Leaf" "net.tav.tav_hostname = leaf-c" "${common[@]}"
start_daemon a "$A" "$WORK/a.conf" tav_dev_debug=1
start_daemon b "$B" "$WORK/b.conf" tav_leave=0  # goes silent on stop, as a crashed peer does
start_daemon c "$C" "$WORK/c.conf"
wait_until 5 report_has "$ROOT_a" "Device ID: leaf-b" || fail "hub does not list leaf-b"
wait_until 5 report_has "$ROOT_a" "Device ID: leaf-c" || fail "hub does not list leaf-c"

# Down: gone at once (well before the peer's 3 s hold time), the other link untouched.
ip -n "$A" link set eth0 down
wait_until 1 report_lacks "$ROOT_a" "Device ID: leaf-b" || fail "leaf-b still listed after link down"
report_has "$ROOT_a" "Device ID: leaf-c" || fail "leaf-c lost with eth0 down"
ip -n "$A" link set eth0 up
wait_until 5 report_has "$ROOT_a" "Device ID: leaf-b" || fail "leaf-b not learnt again after link up"

# Deleted: the record goes, and its neighbours with it.
ip -n "$A" link del eth1
wait_until 1 report_lacks "$ROOT_a" "Device ID: leaf-c" || fail "leaf-c still listed after the veth went"
wait_until 2 grep -q "Deleting TAV support for device eth1" "$WORK/a.log" || fail "no record removal for eth1"
report_has "$ROOT_a" "Device ID: leaf-b" || fail "leaf-b lost when eth1 went"

# A peer that goes silent: it leaves when its hold time (3 s) runs out, and the monitor
# says so then, not at the ager's next periodic run (every 10 s).
"$TAVCTL" --root "$ROOT_a" monitor > "$WORK/monitor.txt" 2>&1 &
HELPER_PIDS+=($!)
monitoring() { "$TAVCTL" --root "$ROOT_a" status | has "control clients 2"; }
wait_until 3 monitoring || fail "the monitor did not connect"
stop_daemon b
report_has "$ROOT_a" "Device ID: leaf-b" || fail "leaf-b left before its hold time"
wait_until 5 report_lacks "$ROOT_a" "Device ID: leaf-b" || fail "leaf-b still listed after its hold time"
wait_until 1 grep -qP '\tremoved\teth0\tleaf-b\t[^\t]+\texpired$' "$WORK/monitor.txt" ||
  fail "no removal within 1 s of the listing's: $(cat "$WORK/monitor.txt")"
kill -0 "$PID_a" || fail "hub died"
stop_daemon a
stop_daemon c
echo PASS
