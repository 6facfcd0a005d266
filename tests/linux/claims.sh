#!/usr/bin/env bash
# The claims of a network namespace and of a root, which only root can hold: whatever
# another user does before the start, tavd starts and logs nothing that user wrote; what a
# holder wrote is shown escaped; two daemons started at once on one root in two namespaces
# leave exactly one serving, its mount alive; a start right after a kill -9 waits for the
# old daemon to go and serves.
. "$(dirname "$0")/lib.sh"
require_root_and_fuse
needs setpriv util-linux
needs flock util-linux
[ -x /usr/bin/python3 ] || skip "needs /usr/bin/python3"

RUN=/run/tavd
make_namespace A
make_namespace B
write_config "$WORK/a.conf" "net.tav.tav_tlv_platform = Claimed" "net.tav.tav_hostname = claimed"
chmod 755 "$WORK"
as_nobody() { setpriv --reuid=65534 --regid=65534 --clear-groups "$@"; }
net_claim() { echo "$RUN/net-$(in_ns "$1" stat -L -c %i /proc/self/ns/net)"; }
serves() { [ "$(cat "$1/sys/net/tav/tav_hostname" 2>/dev/null)" = claimed ]; }
# No line of tavd's that a holder wrote: neither the forged text nor a priority prefix.
no_forged_line() {
  if grep -q 'forged' "$1" || grep -q '^<0>' "$1"; then fail "a forged line in $1: $(cat "$1")"; fi
}
# hold_lock FILE [setpriv ARGS...]: a helper that locks FILE and holds it, one process (the
# shell execs sleep, which keeps the locked descriptor), so that stopping it frees the lock.
hold_lock() {
  local file=$1
  shift
  helper "$@" sh -c 'exec 9<"$0" && flock 9 && exec sleep 60' "$file"
  wait_until 5 sh -c "! flock -n '$file' true" || fail "the helper does not hold $file"
}

# What uid 65534 does in namespace A before tavd starts there; tavd starts anyway.
squat_old_name() {  # the abstract name earlier daemons claimed, answering with a forged line
  helper_in_ns "$A" setpriv --reuid=65534 --regid=65534 --clear-groups /usr/bin/python3 -c '
import socket
s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
s.bind("\0tav/tavd")
s.listen(8)
while True:
    c, _ = s.accept()
    c.sendall(b"/x\n<0>forged line\n")
    c.close()
'
  wait_until 5 in_ns "$A" grep -q '@tav/tavd$' /proc/net/unix || fail "the squatter did not bind the old name"
}
take_claim_file() {  # the claim file itself, made and locked before root makes it
  local claim
  claim=$(net_claim "$A")
  if as_nobody sh -c "mkdir -p $RUN 2>/dev/null; exec flock -n '$claim' true" 2>/dev/null; then
    fail "nobody locked $claim"
  fi
}
lock_the_root() {  # a lock on the root directory, which every user can open
  mkdir -p "$WORK/squat"
  hold_lock "$WORK/squat" setpriv --reuid=65534 --regid=65534 --clear-groups
}
for squat in squat_old_name take_claim_file lock_the_root; do
  "$squat"
  start_daemon squat "$A" "$WORK/a.conf"
  serves "$ROOT_squat" || fail "$squat: the daemon does not serve"
  no_forged_line "$WORK/squat.log"
  stop_daemon squat
  kill -KILL "${HELPER_PIDS[@]}" 2> /dev/null || true
  wait "${HELPER_PIDS[@]}" 2> /dev/null || true
done
[ "$(stat -c '%U %a' "$RUN")" = "root 700" ] || fail "$RUN is $(stat -c '%U %a' "$RUN")"

# A root-owned holder that wrote a line feed and a priority prefix: the refusal names its
# process ID and shows the rest escaped, on one line.
claim=$(net_claim "$A")
install -m 600 /dev/null "$claim"
hold_lock "$claim"
printf '%s\n/x\n<0>forged root' "$HELPER_PID" > "$claim"
mkdir -p "$WORK/refused"
status=0
timeout -s KILL 10 nsenter --net="/run/netns/$A" "$TAVD" --root "$WORK/refused" > "$WORK/refused.out" 2>&1 || status=$?
expect_eq "the status of the refused start" "$status" 1
grep -qF "another tavd (pid $HELPER_PID), serving /x\\x0a<0>forged root, already runs" "$WORK/refused.out" ||
  fail "the refusal: $(cat "$WORK/refused.out")"
expect_eq "lines of the refusal" "$(wc -l < "$WORK/refused.out")" 1
kill -KILL "$HELPER_PID"
wait "$HELPER_PID" 2> /dev/null || true

# Two daemons on one root, in two namespaces, started at once: one serves, the other
# refuses before it looks at the mount point.
ROUNDS=20
root="$WORK/shared"
mkdir -p "$root"
DAEMON_ROOTS+=("$root")
both_settled() { serves "$root" && { not_running "$1" || not_running "$2"; }; }
for round in $(seq "$ROUNDS"); do
  nsenter --net="/run/netns/$A" "$TAVD" --root "$root" --config "$WORK/a.conf" > "$WORK/race_a.log" 2>&1 &
  pid_a=$!
  nsenter --net="/run/netns/$B" "$TAVD" --root "$root" --config "$WORK/a.conf" > "$WORK/race_b.log" 2>&1 &
  pid_b=$!
  DAEMON_PIDS+=("$pid_a" "$pid_b")
  wait_until 10 both_settled "$pid_a" "$pid_b" || fail "round $round: no daemon serves, or both run"
  if not_running "$pid_a"; then winner=$pid_b loser=$pid_a log=race_a; else winner=$pid_a loser=$pid_b log=race_b; fi
  not_running "$loser" || fail "round $round: both daemons run"
  grep -q "already serves $root from another network namespace" "$WORK/$log.log" ||
    fail "round $round: the loser's refusal: $(cat "$WORK/$log.log")"
  if grep -q "detached" "$WORK/race_a.log" "$WORK/race_b.log"; then fail "round $round: a mount was detached"; fi
  stat -f "$root" > /dev/null || fail "round $round: the winner's mount is dead"
  serves "$root" || fail "round $round: the winner does not serve"
  expect_eq "round $round: mounts at the root" "$(grep -c " $root fuse" /proc/mounts)" 1
  wait "$loser" || true
  stop_pid "$winner" TERM
done
echo "races: $ROUNDS of $ROUNDS rounds left exactly one daemon serving on a live mount"

# kill -9, then a start at once, as a supervisor other than systemd does it.
# Each start but the first comes right after the kill of the one before.
KILLS=5
took=()
for round in $(seq 0 "$KILLS"); do
  started=$(date +%s%N)
  nsenter --net="/run/netns/$A" "$TAVD" --root "$root" --config "$WORK/a.conf" > "$WORK/kill_$round.log" 2>&1 &
  pid=$!
  DAEMON_PIDS+=("$pid")
  wait_until 10 serves "$root" || fail "kill round $round: the daemon does not serve"
  [ "$round" -eq 0 ] || took+=("$(( ($(date +%s%N) - started) / 1000000 )) ms")
  [ "$round" -eq 0 ] || grep -q "detached the FUSE mount" "$WORK/kill_$round.log" ||
    fail "kill round $round: the dead mount was not detached: $(cat "$WORK/kill_$round.log")"
  [ "$round" -eq 0 ] || wait "$killed" 2> /dev/null || true
  killed=$pid
  [ "$round" -eq "$KILLS" ] || kill -KILL "$pid"
done
stop_pid "$pid" TERM
echo "kill -9 then start: $KILLS of $KILLS starts served, each after (from its start): ${took[*]}"
echo PASS
