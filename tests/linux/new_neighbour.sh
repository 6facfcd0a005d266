#!/usr/bin/env bash
# A new neighbour hears us at once. With the shipped timing (interval 60 s, hold time
# 180 s), a freshly started appliance with no saved table lists its peer within a moment
# of the peer's hearing it: the peer, learning a neighbour new to its table, starts fast on
# that port instead of waiting for its next interval.
. "$(dirname "$0")/lib.sh"
. "$(dirname "$0")/tavctl_lib.sh"
require_root_and_fuse

HEARD_WITHIN_MS=1500

make_namespace A
make_namespace B
join "$A" 192.0.2.1/24 "$B" 192.0.2.2/24
write_config "$WORK/a.conf" "net.tav.tav_tlv_platform = Node" "net.tav.tav_hostname = fresh" \
  "net.tav.tav_global_run = 1"
write_config "$WORK/b.conf" "net.tav.tav_tlv_platform = Node" "net.tav.tav_hostname = peer" \
  "net.tav.tav_global_run = 1"
start_daemon b "$B" "$WORK/b.conf"
expect_eq "the shipped interval" "$(tavctl_at b get timer)" 60
sleep 4  # the peer's own fast start is over: only its interval is left

now_ms() { echo $(( $(date +%s%N) / 1000000 )); }
out_on_eth0() { tavctl_at b stats eth0 --json | grep -oP '"frames_out":\K[0-9]+'; }
before=$(out_on_eth0)
START=$(now_ms)
start_daemon a "$A" "$WORK/a.conf"
heard_at="" listed_at=""
until [ -n "$heard_at" ] && [ -n "$listed_at" ]; do
  [ $(( $(now_ms) - START )) -lt 10000 ] || break
  [ -n "$heard_at" ] || ! report_has "$ROOT_b" "Device ID: fresh" || heard_at=$(now_ms)
  [ -n "$listed_at" ] || ! report_has "$ROOT_a" "Device ID: peer" || listed_at=$(now_ms)
  sleep 0.05
done
[ -n "$heard_at" ] || fail "the peer did not hear the fresh appliance"
[ -n "$listed_at" ] || fail "the fresh appliance does not list its peer 10 s after its start"
took=$(( listed_at - heard_at ))
echo "the fresh appliance lists its peer ${took} ms after the peer heard it ($(( listed_at - START )) ms after its start; bound ${HEARD_WITHIN_MS} ms)"
[ "$took" -le "$HEARD_WITHIN_MS" ] || fail "listed ${took} ms after the peer heard it"

# The peer's fast start: a few advertisements, then its interval again.
sleep 3
sent=$(( $(out_on_eth0) - before ))
echo "the peer sent $sent advertisements on eth0 for the new neighbour"
[ "$sent" -ge 1 ] && [ "$sent" -le 4 ] || fail "the peer sent $sent advertisements"
kill -0 "$PID_b" || fail "the peer died"
stop_daemon a
stop_daemon b
echo PASS
