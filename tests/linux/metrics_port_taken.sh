#!/usr/bin/env bash
# tavd --metrics-listen on a port that uid 65534 listens on before tavd starts: tavd says
# so and starts anyway; the files, the control socket and the protocol work while the port
# is held; the metrics answer once the holder has gone, within the longest wait between
# two tries. A tavd stopped while it still waits for the port stops at once.
. "$(dirname "$0")/lib.sh"
require_root_and_fuse
command -v curl >/dev/null || skip "needs curl"
[ -x /usr/bin/python3 ] || skip "needs /usr/bin/python3"
[ -n "${TAVCTL:-}" ] || skip "needs TAVCTL"
. "$(dirname "$0")/tavctl_lib.sh"

RETRY_MAX_SECONDS=8  # metrics::Server::kRetryMaxSeconds
URL=http://127.0.0.1:9464/metrics
joined_pair 192.0.2.1/24 192.0.2.2/24
write_config "$WORK/a.conf" "net.tav.tav_tlv_platform = Alpha" "net.tav.tav_hostname = alpha" \
  "net.tav.tav_timer = 5" "net.tav.tav_global_run = 1"
write_config "$WORK/b.conf" "net.tav.tav_tlv_platform = Beta" "net.tav.tav_hostname = beta" \
  "net.tav.tav_timer = 5" "net.tav.tav_global_run = 1"

# hold_port: uid 65534 listens on the metrics port (and answers no request) until killed.
hold_port() {
  helper nsenter --net="/run/netns/$A" setpriv --reuid=65534 --regid=65534 --clear-groups /usr/bin/python3 -c '
import signal, socket, sys
s = socket.socket(); s.bind(("127.0.0.1", 9464)); s.listen(16)
print("held", flush=True); signal.sigwait([signal.SIGTERM])' > "$WORK/holder.out"
  HOLDER=$HELPER_PID
  wait_until 10 grep -q held "$WORK/holder.out" || fail "uid 65534 could not take the port"
}

# A start while the port is held, then a stop before it is free.
hold_port
start_daemon early "$A" "$WORK/a.conf" --metrics-listen 127.0.0.1:9464
wait_until 5 grep -q "cannot listen at 127.0.0.1:9464: Address already in use" "$WORK/early.log" ||
  fail "the refused port is not logged"
stop_daemon early

# The same, then the holder goes.
start_daemon a "$A" "$WORK/a.conf" --metrics-listen 127.0.0.1:9464
start_daemon b "$B" "$WORK/b.conf"
wait_until 12 report_has "$ROOT_a" "Device ID: beta" || fail "a does not learn b while the port is held"
output_has "alpha" tavctl_at a status
sleep 2
kill -0 "$PID_a" || fail "tavd exited while the port was held"
[ "$(grep -c "cannot listen" "$WORK/a.log")" -eq 1 ] || fail "the same refusal logged more than once"
kill -TERM "$HOLDER"
wait "$HOLDER" || true
gone=$(date +%s%N)
wait_until $((RETRY_MAX_SECONDS + 4)) in_ns "$A" curl -sf --max-time 2 -o "$WORK/metrics.txt" "$URL" ||
  fail "no metrics $((RETRY_MAX_SECONDS + 4)) s after the port was freed"
echo "metrics answered $(( ($(date +%s%N) - gone) / 1000000 )) ms after the holder closed the port"
grep -q '^tav_neighbour_info{local_device_id="alpha",interface="eth0",local_port="eth0",device_id="beta",' "$WORK/metrics.txt" ||
  fail "the metrics lack b: $(grep tav_neighbour "$WORK/metrics.txt")"
grep -q "tavd: metrics: listening at 127.0.0.1:9464" "$WORK/a.log" || fail "the late start is not logged"
stop_daemon a
stop_daemon b
echo PASS
