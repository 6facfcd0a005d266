#!/usr/bin/env bash
# A daemon killed with SIGKILL leaves a FUSE mount without a server; the next start on the
# same root detaches it, says so, and serves the files again. A live mount still refuses
# the start. A mount taken away under a running daemon stops the module cleanly and ends
# the daemon with a non-zero status, so that a supervisor starts it again.
. "$(dirname "$0")/lib.sh"
require_root_and_fuse

make_namespace A
make_namespace B
write_config "$WORK/a.conf" "net.tav.tav_tlv_platform = Phoenix" "net.tav.tav_hostname = phoenix" \
  "net.tav.tav_global_run = 1"
start_daemon a "$A" "$WORK/a.conf"
root=$ROOT_a

kill -KILL "$PID_a"
wait "$PID_a" 2>/dev/null || true
grep -q " $root fuse" /proc/mounts || fail "no mount left behind by the killed daemon"
# statfs reaches the server whatever the kernel still holds of the attributes.
if stat -f "$root" > /dev/null 2>&1; then fail "the dead mount still answers"; fi

# The same root again: the dead mount is detached (once), the files are served. (The
# kernel may still find the dead mount's names for a while: wait for the line, then for
# the new mount's files.)
mv "$WORK/a.log" "$WORK/killed.log"
start_daemon a "$A" "$WORK/a.conf"
wait_until 10 grep -q "detached the FUSE mount at $root, whose server is gone" "$WORK/a.log" ||
  fail "no line about the detached mount"
wait_until 10 test -e "$root/net/tav/traffic" || fail "no files after the detach"
expect_eq "mounts at the root" "$(grep -c " $root fuse" /proc/mounts)" 1
expect_eq "the served hostname" "$(cat "$root/sys/net/tav/tav_hostname")" "phoenix"

# A live mount is not taken over: the daemon of another namespace refuses its root.
mkdir -p "$WORK/b"
out=$(timeout -s KILL 10 nsenter --net="/run/netns/$B" "$TAVD" --root "$root" 2>&1) && fail "a live mount was taken over"
grep -qF "another tavd (pid $PID_a) already serves $root from another network namespace" <<< "$out" ||
  fail "refusal of a live mount: $out"
expect_eq "the served hostname after the refused start" "$(cat "$root/sys/net/tav/tav_hostname")" "phoenix"

# Taken away under the running daemon: it stops the module and exits with status 1.
umount -l "$root"
wait_until 10 not_running "$PID_a" || fail "the daemon runs on without its files"
status=0
wait "$PID_a" || status=$?
expect_eq "exit status after the mount went" "$status" 1
grep -q "are gone; stopping" "$WORK/a.log" || fail "no line about the lost files"
grep -q "Sanitizer\|runtime error" "$WORK/a.log" && fail "the stop was not clean"
grep -q " $root fuse" /proc/mounts && fail "a mount is left at $root"
echo PASS
