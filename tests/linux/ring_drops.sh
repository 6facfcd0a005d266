#!/usr/bin/env bash
# Frames the receive rings had no room for are counted as dropped: with the daemon stopped
# (SIGSTOP) while a flood comes in, the rings fill and the kernel drops the rest. Once it
# goes on, frames_dropped holds them, the same figure in SIGUSR1's line, tavctl status,
# /metrics and --stats: received and dropped together make up what was sent, less what
# the link itself lost.
. "$(dirname "$0")/lib.sh"
. "$(dirname "$0")/tavctl_lib.sh"
require_root_and_fuse
command -v curl >/dev/null || skip "needs curl"

make_namespace A
make_namespace B
join "$A" 192.0.2.1/24 "$B" ""
write_config "$WORK/a.conf" "net.tav.tav_tlv_platform = Drops" "net.tav.tav_global_run = 1"
start_daemon a "$A" "$WORK/a.conf" --stats --metrics-listen 127.0.0.1:9464

# "RECEIVED DROPPED", from a new line of figures.
counts() {
  local line
  line=$(figures a) || fail "no figures on SIGUSR1"
  sed 's/.*frames received \([0-9]*\), dropped \([0-9]*\),.*/\1 \2/' <<< "$line"
}
steady() { [ "$(counts)" = "$(counts)" ]; }

read -r received_before dropped_before <<< "$(counts)"
kill -STOP "$PID_a"
sent=$(in_ns "$B" "$FRAME_TOOL" flood eth0 2 1)
kill -CONT "$PID_a"
wait_until 10 steady || fail "the figures do not settle after the flood"
read -r received dropped <<< "$(counts)"
received=$((received - received_before))
dropped=$((dropped - dropped_before))
missing=$((sent - received))
echo "sent $sent, received $received, dropped $dropped (not received: $missing)"
[ "$dropped" -gt 0 ] || fail "no drop counted of $missing frames not received"
[ "$dropped" -le "$missing" ] || fail "more drops ($dropped) than frames not received ($missing)"
[ $((dropped * 2)) -ge "$missing" ] || fail "drops ($dropped) are less than half the frames not received ($missing)"

total=$((dropped + dropped_before))
output_has "dropped $total," tavctl_at a status
in_ns "$A" curl -sf --max-time 5 -o "$WORK/metrics.txt" http://127.0.0.1:9464/metrics || fail "no scrape"
grep -qx "tavd_frames_dropped_total $total" "$WORK/metrics.txt" ||
  fail "/metrics: $(grep frames_dropped "$WORK/metrics.txt")"
stop_daemon a
expect_eq "--stats at the end" "$(grep 'frames received' "$WORK/a.log" | tail -n 1 | sed 's/.*, dropped \([0-9]*\),.*/\1/')" "$total"
echo PASS
