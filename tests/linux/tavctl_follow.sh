#!/usr/bin/env bash
# tavctl monitor --follow outlives a restart of tavd: it says that tavd went away, waits
# for it, says that it reconnected, and goes on printing events; without --follow the
# monitor ends with the daemon (tavctl_monitor.sh).
. "$(dirname "$0")/lib.sh"
. "$(dirname "$0")/tavctl_lib.sh"
require_root_and_fuse

joined_pair "" ""
write_config "$WORK/a.conf" "net.tav.tav_tlv_platform = Watcher" "net.tav.tav_global_run = 1"
start_daemon a "$A" "$WORK/a.conf"

"$TAVCTL" --root "$ROOT_a" monitor --follow > "$WORK/monitor.txt" 2> "$WORK/monitor.err" &
MONITOR_PID=$!
HELPER_PIDS+=("$MONITOR_PID")
watching() { tavctl_at a status | has "control clients 2"; }
wait_until 3 watching || fail "the monitor did not connect: $(cat "$WORK/monitor.err")"
seen() { grep -qP -- "$2" "$WORK/$1"; }
in_ns "$B" "$FRAME_TOOL" send eth0 valid
wait_until 2 seen monitor.txt '\tadded\teth0\traw-sender\t' || fail "no add: $(cat "$WORK/monitor.txt")"

stop_daemon a
wait_until 5 seen monitor.err 'tavd closed the connection; waiting for it to come back' ||
  fail "no word of the daemon's end: $(cat "$WORK/monitor.err")"
sleep 1
kill -0 "$MONITOR_PID" 2>/dev/null || fail "the monitor ended with the daemon: $(cat "$WORK/monitor.err")"
start_daemon a "$A" "$WORK/a.conf"
wait_until 5 seen monitor.err "reconnected to $ROOT_a.sock" || fail "no reconnection: $(cat "$WORK/monitor.err")"
in_ns "$B" "$FRAME_TOOL" send eth0 valid-v2
wait_until 2 seen monitor.txt '\tadded\teth0\traw-sender-2\t' || fail "no add after the restart: $(cat "$WORK/monitor.txt")"
# While tavd is away the monitor says so once, not at every try.
expect_eq "lines while waiting" "$(grep -c 'waiting for tavd' "$WORK/monitor.err" || true)" 1
stop_pid "$MONITOR_PID" TERM
echo PASS
