#!/usr/bin/env bash
# A fabric port without an IPv4 address advertises the management address that
# tav_mgmt_address names: an interface's (on the command line) or an address (in the
# settings file); unset, it advertises 0.0.0.0 as before, and a port's own address wins.
. "$(dirname "$0")/lib.sh"
require_root_and_fuse

make_namespace A
make_namespace B
join "$A" "" "$B" 192.0.2.2/24
ip -n "$A" link add mgmt0 type bridge  # stands for a management port
ip -n "$A" addr add 198.51.100.7/24 dev mgmt0
ip -n "$A" link set mgmt0 up
write_config "$WORK/a.conf" "net.tav.tav_tlv_platform = Leaf" "net.tav.tav_hostname = leaf" \
  "net.tav.tav_timer = 5" "net.tav.tav_global_run = 1"
write_config "$WORK/a-file.conf" "tavd.tav_mgmt_address = 203.0.113.5" "net.tav.tav_tlv_platform = Leaf" \
  "net.tav.tav_hostname = leaf" "net.tav.tav_timer = 5" "net.tav.tav_global_run = 1"
write_config "$WORK/b.conf" "net.tav.tav_tlv_platform = Spine" "net.tav.tav_hostname = spine" \
  "net.tav.tav_timer = 5" "net.tav.tav_global_run = 1"
start_daemon b "$B" "$WORK/b.conf"

# run CASE CONFIG ADDRESS [ARG...]: a started with CONFIG and ARGs; b lists it with ADDRESS.
run() {
  local case=$1 config=$2 address=$3
  shift 3
  start_daemon a "$A" "$config" --no-state "$@"
  wait_until 6 report_has "$ROOT_b" "  IP address: $address" ||
    fail "$case: b does not list leaf at $address: $(report "$ROOT_b")"
  stop_daemon a
}
run "unset" "$WORK/a.conf" 0.0.0.0
run "an interface" "$WORK/a.conf" 198.51.100.7 tav_mgmt_address=mgmt0
run "an address in the settings file" "$WORK/a-file.conf" 203.0.113.5
ip -n "$A" addr add 192.0.2.1/24 dev eth0
run "the port's own" "$WORK/a.conf" 192.0.2.1 tav_mgmt_address=mgmt0
stop_daemon b
echo PASS
