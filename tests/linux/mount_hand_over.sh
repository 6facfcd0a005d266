#!/usr/bin/env bash
# The mount of a sandboxed service: tavd --mount-only mounts the root where everyone sees
# it and hands the /dev/fuse descriptor to the service manager's store; a tavd in a mount
# namespace of its own, as systemd's sandbox makes, serves it (--fuse-fd), has the store
# drop its copy and says READY=1, and users outside read the files. Once that daemon ends,
# --unmount-only detaches the dead mount, and says so only when the service manager saw the
# service fail. A mount that nobody serves while something still holds its descriptor (a
# start that failed before the daemon took it over) never holds up either step: both
# detach it without a look into it. Without a store --mount-only mounts nothing, and a
# --fuse-fd that is not /dev/fuse stops the start.
. "$(dirname "$0")/lib.sh"
require_root_and_fuse
command -v unshare > /dev/null || skip "needs unshare (util-linux)"
# The steps work in PID 1's mount namespace when they can enter it, which must then be this test's.
init_ns=$(readlink /proc/1/ns/mnt 2> /dev/null || readlink /proc/self/ns/mnt)
[ "$init_ns" = "$(readlink /proc/self/ns/mnt)" ] || skip "not in PID 1's mount namespace"

make_namespace A
write_config "$WORK/a.conf" "net.tav.tav_tlv_platform = Phoenix" "net.tav.tav_hostname = phoenix" \
  "net.tav.tav_global_run = 1"
chmod 0755 "$WORK"
root=$WORK/a
mkdir -p "$root"
DAEMON_ROOTS+=("$root")
mounts() { grep -c " $root fuse" /proc/mounts || true; }

out=$(env -u NOTIFY_SOCKET "$TAVD" --root "$root" --mount-only 2>&1) && fail "--mount-only without a store"
grep -q NOTIFY_SOCKET <<< "$out" || fail "refusal without a store: $out"
out=$(in_ns "$A" "$TAVD" --root "$root" --fuse-fd 9 2>&1 9< /dev/null) && fail "--fuse-fd on another descriptor"
grep -q -- "--fuse-fd 9 is no open /dev/fuse descriptor" <<< "$out" || fail "refusal of another descriptor: $out"
expect_eq "mounts after the refusals" "$(mounts)" 0

helper "$NOTIFY_RECEIVER" "$WORK/notify" 20 > "$WORK/notify.log"
receiver=$HELPER_PID
NOTIFY_SOCKET=$WORK/notify "$FD_STORE" "$WORK/store" 20 unshare -m --propagation slave \
  nsenter --net="/run/netns/$A" "$TAVD" --root "$root" --config "$WORK/a.conf" --fuse-fd 3 \
  > "$WORK/a.log" 2>&1 &
daemon=$!
DAEMON_PIDS+=("$daemon")
wait_until 5 test -S "$WORK/store" || fail "no store socket"
NOTIFY_SOCKET=$WORK/store "$TAVD" --root "$root" --mount-only || fail "--mount-only"
wait "$receiver" || fail "no READY=1 from the daemon"
grep -qx "FDSTOREREMOVE=1" "$WORK/notify.log" || fail "the store was not told to drop its copy"
[ "$(readlink "/proc/$daemon/ns/mnt")" != "$(readlink /proc/self/ns/mnt)" ] ||
  fail "the daemon shares this test's mount namespace"
grep -q "warning" "$WORK/a.log" && fail "the daemon warned: $(grep warning "$WORK/a.log")"
expect_eq "mounts while served" "$(mounts)" 1
expect_eq "the host name as another user reads it" \
  "$(setpriv --reuid=65534 --regid=65534 --clear-groups cat "$root/sys/net/tav/tav_hostname")" phoenix

stop_pid "$daemon" TERM
stat -f "$root" > /dev/null 2>&1 && fail "the mount still answers after its daemon ended"
SERVICE_RESULT=success "$TAVD" --root "$root" --unmount-only 2> "$WORK/unmount.log" ||
  fail "--unmount-only on the dead mount"
[ -s "$WORK/unmount.log" ] && fail "--unmount-only after a clean stop said: $(cat "$WORK/unmount.log")"
expect_eq "mounts after --unmount-only" "$(mounts)" 0
"$TAVD" --root "$root" --unmount-only || fail "--unmount-only with nothing mounted"

# held_mount STORE: --mount-only hands its descriptor to a store whose program only holds
# it: a live mount that nobody serves, on which every look would wait.
held_mount() {
  helper "$FD_STORE" "$WORK/$1" 20 sleep 60 > "$WORK/$1.log"
  wait_until 5 test -S "$WORK/$1" || fail "no store socket $1"
  NOTIFY_SOCKET=$WORK/$1 timeout 10 "$TAVD" --root "$root" --mount-only || fail "--mount-only into $1"
  wait_until 5 grep -q FDSTORE=1 "$WORK/$1.log" || fail "nothing stored in $1"
}
held_mount held1
expect_eq "mounts while held" "$(mounts)" 1
held_mount held2  # over the first one, which it detaches first
expect_eq "mounts after a second --mount-only over a held one" "$(mounts)" 1
started=$(date +%s)
SERVICE_RESULT=exit-code EXIT_CODE=exited EXIT_STATUS=1 timeout 10 "$TAVD" --root "$root" --unmount-only   2> "$WORK/unmount.log" || fail "--unmount-only on a held mount: status $?"
[ $(( $(date +%s) - started )) -le 2 ] || fail "--unmount-only on a held mount took $(( $(date +%s) - started )) s"
expect_eq "mounts after --unmount-only on a held mount" "$(mounts)" 0
grep -q "detached the mount at $root left by a tavd that ended with exit-code (exited 1)" "$WORK/unmount.log" ||
  fail "no line about the mount of a failed service: $(cat "$WORK/unmount.log")"
timeout 5 stat -f "$root" > /dev/null || fail "the mount point does not answer after the detach"
grep -q "Sanitizer\|runtime error" "$WORK/a.log" && fail "the daemon's run was not clean"
echo PASS
