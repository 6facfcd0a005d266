#!/usr/bin/env bash
# Every thread of tavd busy at once for a while: a link renamed over and over while frames
# flood in on it and on another, reports are read, tavctl asks for the status, the
# neighbours and the counters and changes settings and links, /metrics is scraped, a
# monitor follows every change, the settings file is read again and the figures are
# printed. Each of them keeps being answered, and the daemon stops cleanly at the end.
# Under ThreadSanitizer this is the run that shows the threads share nothing unguarded.
. "$(dirname "$0")/lib.sh"
. "$(dirname "$0")/tavctl_lib.sh"
require_root_and_fuse
command -v curl >/dev/null || skip "needs curl"

RUN_SECONDS=12
joined_pair 192.0.2.1/24 ""
ip link add eth1 netns "$A" type veth peer name eth1 netns "$B"
ip -n "$A" link set eth1 up
ip -n "$B" link set eth1 up
conf="$WORK/a.conf"
settings=("net.tav.tav_tlv_platform = Busy" "net.tav.tav_timer = 1" "net.tav.tav_global_run = 1")
write_config "$conf" "${settings[@]}"
start_daemon a "$A" "$conf" --metrics-listen 127.0.0.1:9464
# A link registered at start waits for the all-multicast retry (30 s); switch it on by name.
echo eth1 > "$ROOT_a/sys/net/tav/tav_int_enable"

"$TAVCTL" --root "$ROOT_a" monitor --json > "$WORK/monitor.json" 2> "$WORK/monitor.err" &
MONITOR_PID=$!
HELPER_PIDS+=("$MONITOR_PID")

running() { [ -e "$WORK/run.on" ]; }
# busy NAME COMMAND...: runs the command over and over until the run ends, then writes
# how many runs it made and how many failed to $WORK/NAME.count.
busy() {
  local name=$1 runs=0 failures=0
  shift
  while running; do
    runs=$((runs + 1))
    "$@" > /dev/null 2>&1 || failures=$((failures + 1))
  done
  echo "$runs $failures" > "$WORK/$name.count"
}
rename_round() {
  ip -n "$A" link set "$1" down
  ip -n "$A" link set "$1" name "$2"
  ip -n "$A" link set "$2" up
}
renames() { rename_round eth1 renamed1 && rename_round renamed1 eth1; }
reports() {
  cat "$ROOT_a/net/tav/cache_dump" "$ROOT_a/net/tav/cache_dump_mib" "$ROOT_a/net/tav/traffic" \
    "$ROOT_a/sys/net/tav/tav_interfaces"
}
views() {
  tavctl_at a status && tavctl_at a status --json && tavctl_at a neighbours --json && tavctl_at a stats
}
# The link being renamed may be away under its other name: only the setting must take.
changes() {
  tavctl_at a set hostname "busy-$RANDOM" || return 1
  tavctl_at a disable eth1 || true
  tavctl_at a enable eth1 || true
}
scrape() { in_ns "$A" curl -sf --max-time 10 -o /dev/null http://127.0.0.1:9464/metrics; }
# The settings file alternates between two serial numbers (and leaves the host name to
# tavctl); SIGHUP reads it, SIGUSR1 prints the figures and the interface records.
signals() {
  write_config "$conf" "${settings[@]}" "net.tav.tav_serial_num = SN$((RANDOM % 2))"
  kill -HUP "$PID_a"
  kill -USR1 "$PID_a"
  sleep 0.2
}

touch "$WORK/run.on"
helper_in_ns "$B" "$FRAME_TOOL" flood-distinct eth0 4 "$RUN_SECONDS" 100000 > /dev/null
helper_in_ns "$B" "$FRAME_TOOL" flood eth1 2 "$RUN_SECONDS" > /dev/null
pids=()
for job in renames reports views changes scrape signals; do
  helper busy "$job" "$job"
  pids+=("$HELPER_PID")
done
sleep "$RUN_SECONDS"
rm -f "$WORK/run.on"
for pid in "${pids[@]}"; do wait "$pid"; done

summary=""
for job in renames reports views changes scrape signals; do
  read -r runs failures < "$WORK/$job.count"
  summary+=" $job $runs/$failures"
  [ "$runs" -ge 3 ] || fail "$job: only $runs runs in $RUN_SECONDS s"
  # A rename fails when its link is down at the moment it is renamed again: never here.
  [ "$failures" -eq 0 ] || fail "$job: $failures of $runs runs failed"
done
echo "runs/failures:$summary"
kill -0 "$PID_a" || fail "the daemon is gone"
events=$(grep -c '"event":' "$WORK/monitor.json" || true)
[ "$events" -gt 0 ] || fail "the monitor saw no change: $(cat "$WORK/monitor.err")"
grep -q 'SIGHUP' "$WORK/a.log" || fail "no line for SIGHUP"
grep -q 'frames received' "$WORK/a.log" || fail "no figures on SIGUSR1"
stop_daemon a
wait_until 5 not_running "$MONITOR_PID" || fail "the monitor runs on after the daemon stopped"
echo "monitor events: $events"
echo PASS
