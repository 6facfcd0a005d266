#!/usr/bin/env bash
# tavctl monitor prints a neighbour added, changed (with what) and removed as each happens,
# and a port hearing another neighbour than the one it lost, as text and as JSON, and ends
# with exit status 1 when the daemon stops.
. "$(dirname "$0")/lib.sh"
. "$(dirname "$0")/tavctl_lib.sh"
require_root_and_fuse

joined_pair "" ""
write_config "$WORK/a.conf" "net.tav.tav_tlv_platform = Watcher" "net.tav.tav_global_run = 1"
start_daemon a "$A" "$WORK/a.conf"

# Started as themselves (not as a shell function's subshell), so that their PIDs are theirs.
"$TAVCTL" --root "$ROOT_a" monitor > "$WORK/monitor.txt" 2>&1 &
MONITOR_PID=$!
HELPER_PIDS+=("$MONITOR_PID")
"$TAVCTL" --root "$ROOT_a" monitor --json > "$WORK/monitor.json" &
HELPER_PIDS+=("$!")
# Both watch once the daemon counts them among its clients (the one asking included).
watching() { tavctl_at a status | has "control clients 3"; }
wait_until 3 watching || fail "the monitors did not connect"

seen() { grep -qP -- "$2" "$WORK/$1"; }
in_ns "$B" "$FRAME_TOOL" send eth0 valid
wait_until 2 seen monitor.txt '^\d\d:\d\d:\d\d\tadded\teth0\traw-sender\tp1\tTester$' ||
  fail "no add: $(cat "$WORK/monitor.txt")"
in_ns "$B" "$FRAME_TOOL" send eth0 valid-changed
wait_until 2 seen monitor.txt '\tchanged\teth0\traw-sender\tcapabilities$' || fail "no change: $(cat "$WORK/monitor.txt")"
# Its interface going down takes it out of the table.
ip -n "$A" link set eth0 down
wait_until 2 seen monitor.txt '\tremoved\teth0\traw-sender\tp1\tdown$' || fail "no removal: $(cat "$WORK/monitor.txt")"
# Another device heard alone on the port that lost its only neighbour: the port's neighbour
# changed, told with the one before and the new one.
ip -n "$A" link set eth0 up
in_ns "$B" "$FRAME_TOOL" send eth0 valid-v2
wait_until 2 seen monitor.txt '\tchanged\teth0\traw-sender\tp1\t->\traw-sender-2\tp2$' ||
  fail "no change of the port's neighbour: $(cat "$WORK/monitor.txt")"
[ "$(grep -c 'raw-sender' "$WORK/monitor.txt")" -eq 4 ] || fail "other events: $(cat "$WORK/monitor.txt")"

for line in '"event":"added","changed":[],"neighbour":{"interface":"eth0","ifindex":' \
  '"event":"changed","changed":["capabilities"]' '"event":"removed","changed":[],"reason":"down"' \
  '"event":"changed","changed":["neighbour"],"neighbour":{"interface":"eth0"' '"previous":{"interface":"eth0"'; do
  wait_until 2 grep -qF -- "$line" "$WORK/monitor.json" || fail "JSON lacks $line: $(cat "$WORK/monitor.json")"
done

stop_daemon a
wait_until 5 not_running "$MONITOR_PID" || fail "the monitor runs on after the daemon stopped"
status=0
wait "$MONITOR_PID" || status=$?
expect_eq "the monitor's exit status" "$status" 1
grep -qF "tavd closed the connection" "$WORK/monitor.txt" || fail "no word of the daemon's end: $(cat "$WORK/monitor.txt")"
echo PASS
