#!/usr/bin/env bash
# Start and stop as an operator sees them: SIGTERM and SIGINT end the daemon with status 0
# and take the mount away, even with a file of it open or a flood of frames coming in; a
# daemon that cannot run says why and exits non-zero.
. "$(dirname "$0")/lib.sh"
require_root_and_fuse

joined_pair 192.0.2.1/24 192.0.2.2/24
conf=("net.tav.tav_tlv_platform = Node" "net.tav.tav_hostname = node" "net.tav.tav_timer = 5"
  "net.tav.tav_global_run = 1")
write_config "$WORK/a.conf" "${conf[@]}"
write_config "$WORK/b.conf" "${conf[@]}"

# Read whole: grep -q stops reading at its match, and the help is longer than a pipe write.
"$TAVD" --help > "$WORK/help.txt" && grep -q -- "--root DIR" "$WORK/help.txt" || fail "--help"
"$TAVD" --version | has "^tavd " || fail "--version"
expect_fails() {
  local what=$1 pattern=$2
  shift 2
  local out status=0 command=("$@")
  [ "$1" = in_ns ] && command=(nsenter --net="/run/netns/$2" "${@:3}")
  # A daemon that starts after all must not outlive the test.
  out=$(timeout -s KILL 10 "${command[@]}" 2>&1) || status=$?
  [ "$status" -ne 0 ] || fail "$what: exit status 0"
  grep -q -- "$pattern" <<< "$out" || fail "$what: message '$out' lacks '$pattern'"
}
expect_fails "missing mount point" "does not exist" in_ns "$A" "$TAVD" --root "$WORK/nowhere"
mkdir -p "$WORK/busy"
mount -t tmpfs none "$WORK/busy"
DAEMON_ROOTS+=("$WORK/busy")
expect_fails "busy mount point" "busy" in_ns "$A" "$TAVD" --root "$WORK/busy"
umount "$WORK/busy"
expect_fails "unknown argument" "unknown argument" "$TAVD" --frobnicate
expect_fails "bad debug value" "tav_dev_debug" "$TAVD" tav_dev_debug=x
mkdir -p "$WORK/ok"
chmod 755 "$WORK"
# Another user than root runs tavd as it is (see privileges.sh); without a run directory of
# its own for the claims, it says so.
expect_fails "not root, no run directory" "XDG_RUNTIME_DIR is not set" env -u XDG_RUNTIME_DIR setpriv --reuid=65534 --regid=65534 --clear-groups "$TAVD" --root "$WORK/ok"
printf 'net.tav.tav_timer = 5\n\n# comment\nthis is wrong\n' > "$WORK/bad.conf"
expect_fails "bad config line" "bad.conf:4:" in_ns "$A" "$TAVD" --root "$WORK/ok" --config "$WORK/bad.conf"
printf 'net.tav.tav_timer = 5\nnet.tav.no_such_thing = 1\n' > "$WORK/unknown.conf"
expect_fails "unknown setting" "unknown.conf:2:" in_ns "$A" "$TAVD" --root "$WORK/ok" --config "$WORK/unknown.conf"
expect_fails "endless config" "a character device, not a regular file" in_ns "$A" "$TAVD" --root "$WORK/ok" --config /dev/zero
grep -q " $WORK/ok fuse" /proc/mounts && fail "a failed start left its mount"

start_daemon a "$A" "$WORK/a.conf"
start_daemon b "$B" "$WORK/b.conf"
wait_until 6 report_has "$ROOT_a" "Device ID: node" || fail "no neighbour"
exec 3< "$ROOT_a/net/tav/cache_dump"
helper_in_ns "$B" "$FRAME_TOOL" flood eth0 4 20
wait_until 5 report_has "$ROOT_a" "Device ID: flood-3" || fail "the flood is not taken in"
stop_daemon a
exec 3<&-
kill "$HELPER_PID" 2>/dev/null || true
grep -q " $ROOT_a fuse" /proc/mounts && fail "mount of a left after SIGTERM"
stop_daemon b INT
grep -q " $ROOT_b fuse" /proc/mounts && fail "mount of b left after SIGINT"
for pid in "${DAEMON_PIDS[@]}"; do
  kill -0 "$pid" 2>/dev/null && fail "daemon $pid is left"
done
cleanup
trap - EXIT
for ns in "$A" "$B"; do
  ip netns list | has "^$ns\b" && fail "namespace $ns left"
done
echo PASS
