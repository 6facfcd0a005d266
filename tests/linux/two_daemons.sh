#!/usr/bin/env bash
# Two daemons in two namespaces joined by a veth pair list each other, with the right
# device ID, address, port ID, platform and capabilities, within one advertisement
# interval of switching on.
. "$(dirname "$0")/lib.sh"
require_root_and_fuse

joined_pair 192.0.2.1/24 192.0.2.2/24
start_alpha_and_beta

report_empty "$ROOT_a" || fail "a lists neighbours before switching on"
echo 1 > "$ROOT_a/sys/net/tav/tav_global_run"
echo 1 > "$ROOT_b/sys/net/tav/tav_global_run"
# One advertisement interval (5 s) and a little for the files.
wait_until 6 report_has "$ROOT_a" "Device ID: tav-b(SN42)" || fail "a does not list b"
wait_until 6 report_has "$ROOT_b" "Device ID: tav-a" || fail "b does not list a"

for expected in "  IP address: 192.0.2.2" "Platform: Beta Platform,  Capabilities: Host" \
  "Interface: eth0,  Port ID (outgoing port): eth0"; do
  report_has "$ROOT_a" "$expected" || fail "a's report lacks '$expected': $(report "$ROOT_a")"
done
for expected in "  IP address: 192.0.2.1" "Platform: Alpha Platform,  Capabilities: Host" \
  "Interface: eth0,  Port ID (outgoing port): eth0"; do
  report_has "$ROOT_b" "$expected" || fail "b's report lacks '$expected': $(report "$ROOT_b")"
done
[ "$(report "$ROOT_a" | grep -c '^Device ID:')" -eq 1 ] || fail "a lists more than one neighbour"
grep -q 'tav-b(SN42)' "$ROOT_a/net/tav/cache_dump_mib" || fail "the MIB report of a lacks b"
[ "$(counter "$ROOT_a" "Chksum error")" = 0 ] || fail "checksum errors on a clean link"

stop_daemon a
stop_daemon b
echo PASS
