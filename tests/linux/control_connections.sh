#!/usr/bin/env bash
# Users other than root cannot lock root out of the control socket: however many
# connections they hold, root's status and set still answer. A client that is not a
# monitor and goes quiet is closed after the idle timeout; a monitor is not.
. "$(dirname "$0")/lib.sh"
. "$(dirname "$0")/tavctl_lib.sh"
require_root_and_fuse
command -v setpriv >/dev/null || skip "needs setpriv (util-linux)"

IDLE_TIMEOUT=10  # the server's, in seconds
make_namespace A
write_config "$WORK/a.conf" "net.tav.tav_tlv_platform = Guard" "net.tav.tav_global_run = 1"
start_daemon a "$A" "$WORK/a.conf"
chmod 755 "$WORK"
SOCKET="$ROOT_a.sock"
# as UID COMMAND...: setpriv execs the command, so that in the background $! is its PID.
as() { echo setpriv --reuid="$1" --regid="$1" --clear-groups; }
clients() { tavctl_at a status | sed -n 's/.*control clients \([0-9]*\).*/\1/p'; }
clients_are() { [ "$(clients)" -eq "$1" ]; }

# hold UID COUNT REPEAT LINE: UID's connections, kept open in the background; waits for
# what it held.
hold() {
  local out="$WORK/hold.$1.$RANDOM"
  $(as "$1") "$CONTROL_CLIENTS" hold "$SOCKET" "$2" "$3" "$4" > "$out" &
  HELD_PIDS+=("$!")
  HELPER_PIDS+=("$!")
  wait_until 10 grep -q held "$out" || fail "uid $1's clients did not connect"
  HELD=$(sed -n 's/held \([0-9]*\).*/\1/p' "$out")
}
release() {
  local pid
  for pid in "${HELD_PIDS[@]}"; do kill "$pid" && wait "$pid" 2>/dev/null || true; done
  HELD_PIDS=()
  wait_until 10 clients_are 1 || fail "the daemon kept the connections of clients that left"
}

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
  HELD_PIDS=()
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
HELD_PIDS=("$MONITOR_PID")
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
