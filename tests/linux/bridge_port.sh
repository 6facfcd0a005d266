#!/usr/bin/env bash
# A port of a Linux bridge that has no address of its own advertises the bridge's address.
. "$(dirname "$0")/lib.sh"
require_root_and_fuse

joined_pair "" 192.0.2.2/24
ip -n "$A" link add br0 type bridge
ip -n "$A" link set eth0 master br0
ip -n "$A" addr add 192.0.2.1/24 dev br0
ip -n "$A" link set br0 up
write_config "$WORK/a.conf" "net.tav.tav_tlv_platform = Bridge Box" "net.tav.tav_hostname = bridged" \
  "net.tav.tav_timer = 5" "net.tav.tav_global_run = 1"
write_config "$WORK/b.conf" "net.tav.tav_tlv_platform = Peer Box" "net.tav.tav_hostname = peer" \
  "net.tav.tav_timer = 5" "net.tav.tav_global_run = 1"
start_daemon b "$B" "$WORK/b.conf"
start_daemon a "$A" "$WORK/a.conf"

wait_until 6 report_has "$ROOT_b" "Device ID: bridged" || fail "b does not list the bridged side"
report_has "$ROOT_b" "  IP address: 192.0.2.1" || fail "not the bridge's address: $(report "$ROOT_b")"
report_has "$ROOT_b" "Port ID (outgoing port): eth0" || fail "port: $(report "$ROOT_b")"
# Frames that reach the bridge port are taken in there too.
wait_until 6 report_has "$ROOT_a" "Device ID: peer" || fail "the bridge port does not learn b"
report_has "$ROOT_a" "Interface: eth0," || fail "learnt on another interface: $(report "$ROOT_a")"
stop_daemon a
stop_daemon b
echo PASS
