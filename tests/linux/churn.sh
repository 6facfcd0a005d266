#!/usr/bin/env bash
# Interfaces that come and go while frames arrive and reports are read: the veth is
# deleted in the middle of a flood, with reports open, again and again. The daemon must
# stay up and, at stop, exit cleanly (the sanitizer builds fail it on any stale record).
. "$(dirname "$0")/lib.sh"
require_root_and_fuse

make_namespace A
make_namespace B
write_config "$WORK/a.conf" "net.tav.tav_tlv_platform = Churn" "net.tav.tav_hostname = churn" \
  "net.tav.tav_timer = 1" "net.tav.tav_global_run = 1"
start_daemon a "$A" "$WORK/a.conf"

readers() {
  while [ -e "$WORK/readers.on" ]; do
    cat "$ROOT_a/net/tav/cache_dump" "$ROOT_a/net/tav/cache_dump_mib" "$ROOT_a/net/tav/traffic" \
      > /dev/null 2>&1 || true
  done
}
touch "$WORK/readers.on"
helper readers
READER=$HELPER_PID

for round in 1 2 3 4 5 6 7 8; do
  join "$A" 192.0.2.1/24 "$B" ""
  # A link that registers later hears as soon as its register event is over.
  helper_in_ns "$B" "$FRAME_TOOL" flood eth0 2 1 > /dev/null 2>&1
  flooder=$HELPER_PID
  wait_until 2 report_has "$ROOT_a" "Device ID: flood-" || fail "round $round: the flood is not taken in"
  exec 3< "$ROOT_a/net/tav/cache_dump"
  if [ $((round % 2)) -eq 0 ]; then
    ip -n "$A" link set eth0 down
    ip -n "$A" link set eth0 name eth7
    ip -n "$A" link del eth7
  else
    ip -n "$B" link del eth0  # the peer end: both ends go
  fi
  cat <&3 > /dev/null || true
  exec 3<&-
  wait "$flooder" 2>/dev/null || true
  wait_until 2 report_empty "$ROOT_a" || fail "round $round: neighbours of a deleted link remain"
  kill -0 "$PID_a" || fail "round $round: daemon gone"
done
rm -f "$WORK/readers.on"
wait "$READER"
stop_daemon a
echo PASS
