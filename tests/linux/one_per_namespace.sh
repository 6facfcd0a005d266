#!/usr/bin/env bash
# One daemon per network namespace: a second one in the same namespace, even on another
# root, refuses to start and names the root of the first; a daemon in another namespace
# runs as usual, and the first one is untouched. Once the first has stopped, the
# namespace is free again.
. "$(dirname "$0")/lib.sh"
require_root_and_fuse

make_namespace A
make_namespace B
write_config "$WORK/a.conf" "net.tav.tav_tlv_platform = First" "net.tav.tav_hostname = first"
start_daemon a "$A" "$WORK/a.conf"

mkdir -p "$WORK/second"
status=0
out=$(timeout -s KILL 10 nsenter --net="/run/netns/$A" "$TAVD" --root "$WORK/second" 2>&1) || status=$?
[ "$status" -ne 0 ] || fail "a second daemon started in the namespace"
grep -qF "another tavd (pid $PID_a), serving $ROOT_a, already runs in this network namespace" <<< "$out" ||
  fail "the refusal does not name the first daemon: $out"
grep -q " $WORK/second fuse" /proc/mounts && fail "the refused daemon mounted its root"
expect_eq "the first daemon's hostname" "$(cat "$ROOT_a/sys/net/tav/tav_hostname")" "first"

start_daemon b "$B" "$WORK/a.conf"
kill -0 "$PID_a" || fail "the first daemon is gone"
stop_daemon a
start_daemon again "$A" "$WORK/a.conf"
stop_daemon again
stop_daemon b
echo PASS
