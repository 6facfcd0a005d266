#!/usr/bin/env bash
# Frames the receive rings had no room for are counted as dropped: with the daemon stopped
# (SIGSTOP) while a flood comes in, the rings fill and the kernel drops the rest. Once it
# goes on, frames_dropped holds them, the same figure in SIGUSR1's line, tavctl status,
# /metrics and --stats: received and dropped together make up what was sent, less what
# the link itself lost. The rings froze on it, and that count agrees in all four too.
. "$(dirname "$0")/lib.sh"
. "$(dirname "$0")/tavctl_lib.sh"
require_root_and_fuse
command -v curl >/dev/null || skip "needs curl"

joined_pair 192.0.2.1/24 ""
write_config "$WORK/a.conf" "net.tav.tav_tlv_platform = Drops" "net.tav.tav_global_run = 1"
start_daemon a "$A" "$WORK/a.conf" --stats --metrics-listen 127.0.0.1:9464

# "RECEIVED DROPPED FREEZES", from a new line of figures.
counts() {
  local line
  line=$(figures a) || fail "no figures on SIGUSR1"
  sed 's/.*frames received \([0-9]*\), dropped \([0-9]*\), ring freezes \([0-9]*\),.*/\1 \2 \3/' <<< "$line"
}
steady() { [ "$(counts)" = "$(counts)" ]; }

read -r received_before dropped_before freezes_before <<< "$(counts)"
kill -STOP "$PID_a"
sent=$(in_ns "$B" "$FRAME_TOOL" flood eth0 2 1)
kill -CONT "$PID_a"
wait_until 10 steady || fail "the figures do not settle after the flood"
read -r received dropped freezes <<< "$(counts)"
received=$((received - received_before))
dropped=$((dropped - dropped_before))
missing=$((sent - received))
freezes=$((freezes - freezes_before))
echo "sent $sent, received $received, dropped $dropped (not received: $missing), ring freezes $freezes"
[ "$dropped" -gt 0 ] || fail "no drop counted of $missing frames not received"
[ "$freezes" -gt 0 ] || fail "no ring freeze counted for $dropped drops"
[ "$freezes" -le "$dropped" ] || fail "more ring freezes ($freezes) than drops ($dropped)"
[ "$dropped" -le "$missing" ] || fail "more drops ($dropped) than frames not received ($missing)"
[ $((dropped * 2)) -ge "$missing" ] || fail "drops ($dropped) are less than half the frames not received ($missing)"

total=$((dropped + dropped_before))
freezes_total=$((freezes + freezes_before))
output_has "dropped $total, ring freezes $freezes_total," tavctl_at a status
in_ns "$A" curl -sf --max-time 5 -o "$WORK/metrics.txt" http://127.0.0.1:9464/metrics || fail "no scrape"
grep -qx "tavd_frames_dropped_total $total" "$WORK/metrics.txt" ||
  fail "/metrics: $(grep frames_dropped "$WORK/metrics.txt")"
grep -qx "tavd_ring_freezes_total $freezes_total" "$WORK/metrics.txt" ||
  fail "/metrics: $(grep ring_freezes "$WORK/metrics.txt")"
stop_daemon a
expect_eq "--stats at the end" \
  "$(grep 'frames received' "$WORK/a.log" | tail -n 1 | sed 's/.*, dropped \([0-9]*\), ring freezes \([0-9]*\),.*/\1 \2/')" \
  "$total $freezes_total"
echo PASS
