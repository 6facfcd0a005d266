#!/usr/bin/env bash
# Neighbours on the wire whose version text begins with a label of either report: as any
# user reads them, each report holds one block per neighbour and one line of each label per
# block; the forged first lines show escaped.
. "$(dirname "$0")/lib.sh"
require_root_and_fuse
command -v setpriv >/dev/null || skip "needs setpriv (util-linux)"

make_namespace A
make_namespace B
join "$A" 192.0.2.1/24 "$B" ""
write_config "$WORK/a.conf" "net.tav.tav_tlv_platform = Reader" "net.tav.tav_hostname = reader" \
  "net.tav.tav_global_run = 1"
start_daemon a "$A" "$WORK/a.conf"
chmod 755 "$WORK"
as_nobody() { setpriv --reuid=65534 --regid=65534 --clear-groups "$@"; }

for case in valid forged-version forged-version-mib; do
  in_ns "$B" "$FRAME_TOOL" send eth0 "$case" || fail "frame_tool send $case"
done
three_listed() { [ "$(grep -c '^-------------------------$' "$ROOT_a/net/tav/cache_dump")" = 3 ]; }
wait_until 5 three_listed || fail "the three senders are not listed: $(report "$ROOT_a")"

as_nobody cat "$ROOT_a/net/tav/cache_dump" > "$WORK/detail" || fail "nobody cannot read cache_dump"
as_nobody cat "$ROOT_a/net/tav/cache_dump_mib" > "$WORK/mib" || fail "nobody cannot read cache_dump_mib"
lines() { grep -c -- "^$2" "$WORK/$1" || true; }
expect_eq "separator lines of cache_dump" "$(lines detail '-')" 3
expect_eq "separator lines of cache_dump_mib" "$(lines mib '-')" 3
for label in "Device ID: " "Entry address(es): " "Platform: " "Interface: " "Holdtime : " \
  "advertisement version: "; do
  expect_eq "'$label' lines of cache_dump" "$(lines detail "$label")" 3
done
expect_eq "'Version :' lines of cache_dump" "$(lines detail 'Version :')" 2
expect_eq "'tavCache' lines of cache_dump" "$(lines detail tavCache)" 0
for label in IfIndex DeviceIndex DeviceId_len DeviceId DevicePort Platform Duplex; do
  expect_eq "tavCache$label lines of cache_dump_mib" "$(lines mib "tavCache$label: ")" 3
done
expect_eq "'Device ID' lines of cache_dump_mib" "$(lines mib 'Device ID')" 0
grep -qxF '\x44evice ID: FORGED' "$WORK/detail" || fail "no escaped version line in cache_dump: $(cat "$WORK/detail")"
grep -qxF '\x74avCacheDeviceId: FORGED' "$WORK/mib" || fail "no escaped version line in cache_dump_mib: $(cat "$WORK/mib")"
stop_daemon a
echo PASS
