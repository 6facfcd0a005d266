#!/usr/bin/env bash
# Users other than root cannot lock root out of the control socket: however many
# connections they hold, root's status and set still answer. A client that is not a
# monitor and goes quiet is closed after the idle timeout; a monitor is not.
. "$(dirname "$0")/lib.sh"
. "$(dirname "$0")/tavctl_lib.sh"
require_root_and_fuse
needs setpriv util-linux

IDLE_TIMEOUT=10  # the server's, in seconds
make_namespace A
write_config "$WORK/a.conf" "net.tav.tav_tlv_platform = Guard" "net.tav.tav_global_run = 1"
start_daemon a "$A" "$WORK/a.conf"
. "$(dirname "$0")/control_lib.sh"

# Each uid tries its number of idle connections, in turn; each holds what the limits
# leave it (16 per user, 48 for all users but root), and root still gets in.
#   uid:tries ...                          | held by each
ROWS=(
  "65534:64                                | 16"
  "65534:64 65533:64 65532:64              | 16 16 16"
  "65534:16 65533:16 65532:16 65531:16     | 16 16 16 0"
)
timer=30
for row in "${ROWS[@]}"; do
  IFS='|' read -r tries want <<< "$row"
  read -ra want <<< "$want"
  HOLDERS=()
  i=0
  total=0
  for try in $tries; do
    hold "${try%:*}" "${try#*:}" 0 ""
    expect_eq "[$tries] uid ${try%:*}'s connections held" "$HELD" "${want[$i]}"
    total=$((total + HELD))
    i=$((i + 1))
  done
  # All within the idle timeout of the first, so all still held.
  expect_eq "[$tries] clients with root's" "$(clients)" $((total + 1))
  timer=$((timer + 1))
  output_has "-> $timer" tavctl_at a set timer "$timer"
  output_has "control clients" tavctl_at a status
  release
done

# Idle clients of uid 65534: nothing sent, half a request, an answer never taken; and a
# monitor that listens quietly. All but the monitor are closed after the idle timeout.
$(as 65534) "$TAVCTL" --root "$ROOT_a" monitor > "$WORK/monitor.txt" 2>&1 &
MONITOR_PID=$!
HELPER_PIDS+=("$MONITOR_PID")
for text in "" '{"command":"sta'; do
  $(as 65534) "$CONTROL_CLIENTS" wait-close "$SOCKET" "$text" > "$WORK/idle.${#text}" &
  HELPER_PIDS+=("$!")
done
HOLDERS=("$MONITOR_PID")
hold 65534 1 1 '{"command":"neighbours"}'
wait_until 5 clients_are 5 || fail "the idle clients did not connect: $(clients) clients"
wait_until $((IDLE_TIMEOUT * 3)) clients_are 2 || fail "idle clients still connected: $(clients) clients"
for text in "" '{"command":"sta'; do
  seconds=$(cat "$WORK/idle.${#text}")
  [ -n "$seconds" ] || fail "the idle client that sent '$text' was not closed"
  awk -v s="$seconds" -v t="$IDLE_TIMEOUT" 'BEGIN { exit !(s >= t - 0.5) }' ||
    fail "the idle client that sent '$text' was closed after $seconds s, before the idle timeout"
done
kill -0 "$MONITOR_PID" 2>/dev/null || fail "the quiet monitor was closed: $(cat "$WORK/monitor.txt")"
release
stop_daemon a
echo PASS
