#!/usr/bin/env bash
# A port without a link has no neighbours. When the far end of a cable goes down, the near
# end only loses its carrier: its tavd removes the neighbour at once (not after the hold
# time), tavctl status shows the port "no carrier" and tavctl monitor says why it went.
# The link taken down while a neighbour's frames are still in flight, twenty times: frames
# taken from the ring after the down never learn the neighbour again.
. "$(dirname "$0")/lib.sh"
. "$(dirname "$0")/tavctl_lib.sh"
require_root_and_fuse

HOLD=15  # far longer than any bound below: no removal here is an expiry
# The kernel's link watch passes a carrier change on within a second: a veth whose peer has
# its own index number (eth0 in two fresh namespaces) is no urgent case. Then tavd at once.
GONE_WITHIN_MS=2000
ROUNDS=20

make_namespace A
make_namespace B
join "$A" 192.0.2.1/24 "$B" 192.0.2.2/24
common=("net.tav.tav_timer = 1" "net.tav.tav_hold_time = $HOLD" "net.tav.tav_global_run = 1")
write_config "$WORK/a.conf" "net.tav.tav_tlv_platform = Near" "net.tav.tav_hostname = near" "${common[@]}"
write_config "$WORK/b.conf" "net.tav.tav_tlv_platform = Far" "net.tav.tav_hostname = far" "${common[@]}"
start_daemon a "$A" "$WORK/a.conf"
start_daemon b "$B" "$WORK/b.conf"
wait_until 5 report_has "$ROOT_a" "Device ID: far" || fail "near does not list far"
"$TAVCTL" --root "$ROOT_a" monitor > "$WORK/monitor.txt" 2>&1 &
MONITOR_PID=$!
HELPER_PIDS+=("$MONITOR_PID")
watching() { tavctl_at a status | has "control clients 2"; }
wait_until 3 watching || fail "the monitor did not connect"

now_ms() { echo $(( $(date +%s%N) / 1000000 )); }
link_is() { tavctl_at a status | has -F "$(printf 'eth0\teth0\ton\t%s\t' "$1")"; }

# The cut: only the far end goes down; the near end loses its carrier.
START=$(now_ms)
ip -n "$B" link set eth0 down
wait_until 3 report_lacks "$ROOT_a" "Device ID: far" || fail "far still listed without carrier"
took=$(( $(now_ms) - START ))
echo "far removed ${took} ms after the cut (bound ${GONE_WITHIN_MS} ms, hold time ${HOLD} s)"
[ "$took" -le "$GONE_WITHIN_MS" ] || fail "far removed after ${took} ms"
wait_until 2 link_is "no carrier" || fail "status does not say no carrier: $(tavctl_at a status)"
[[ $(tavctl_at a status --json) == *'"carrier":false'* ]] || fail "status JSON keeps the carrier"
grep -qP '\tremoved\teth0\tfar\teth0\tno carrier$' "$WORK/monitor.txt" || fail "monitor: $(cat "$WORK/monitor.txt")"
ip -n "$B" link set eth0 up
wait_until 5 report_has "$ROOT_a" "Device ID: far" || fail "far not learnt again with the carrier back"
wait_until 2 link_is up || fail "status does not say up: $(tavctl_at a status)"

# The race: the near end goes down while frames of four neighbours pour in.
stale=0
for round in $(seq 1 "$ROUNDS"); do
  in_ns "$B" "$FRAME_TOOL" flood eth0 4 0.25 > /dev/null &
  flood=$!
  sleep 0.08
  ip -n "$A" link set eth0 down
  wait "$flood"
  sleep 0.2
  if report_has "$ROOT_a" "Device ID: flood-"; then stale=$((stale + 1)); fi
  ip -n "$A" link set eth0 up
  wait_until 5 link_is up || fail "round $round: eth0 not seen up again"
  echo 8 > "$ROOT_a/net/tav/ctl_cmd"  # each round starts with an empty table
done
echo "a neighbour listed on the down interface after $stale of $ROUNDS downs"
[ "$stale" -eq 0 ] || fail "frames taken after the down learnt a neighbour in $stale of $ROUNDS rounds"
kill -0 "$PID_a" || fail "near died"
stop_daemon a
stop_daemon b
echo PASS
