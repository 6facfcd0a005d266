#!/usr/bin/env bash
# tavd as people start it: -V, --root=DIR, one-line errors pointing to --help, the default
# root made when missing (another root must exist), READY=1 to the service manager once the files serve, tavctl at the socket
# beside the root, and a warning when started in a mount namespace of its own.
. "$(dirname "$0")/lib.sh"
. "$(dirname "$0")/tavctl_lib.sh"
require_root_and_fuse
needs unshare util-linux

[[ $("$TAVD" -V) == "tavd "* ]] || fail "tavd -V: $("$TAVD" -V)"
[[ $("$TAVD" --version) == "tavd "* ]] || fail "tavd --version"
[[ $("$TAVCTL" -V) == "tavctl "* ]] || fail "tavctl -V"
while IFS='|' read -r args message; do
  # shellcheck disable=SC2086
  expect_fails 2 "tavd: $message" "$TAVD" $args
  expect_eq "lines of the error for '$args'" "$(wc -l < "$WORK/err")" 2
  expect_eq "the pointer for '$args'" "$(tail -n 1 "$WORK/err")" "Try 'tavd --help' for more information."
done <<EOF_CASES
--bogus|unknown argument: --bogus
--root|--root needs a directory
--root=|--root needs a directory
--receive-threads=0|--receive-threads needs a number from 1 to 64
--stats=yes|--stats takes no value
EOF_CASES
expect_fails 2 "Try 'tavctl --help' for more information." "$TAVCTL" --bogus
expect_fails 2 "Try 'tavctl set --help' for more information." "$TAVCTL" set timer
output_has "Usage: tavctl [OPTION]... monitor" "$TAVCTL" monitor --help
output_has "Usage: tavctl [OPTION]... set [--save] NAME VALUE" "$TAVCTL" help set
expect_fails 1 "no tavd answers on $WORK/none.sock" "$TAVCTL" --root="$WORK/none" status

make_namespace A
root="$WORK/fresh"
expect_fails 1 "$root does not exist" nsenter --net="/run/netns/$A" "$TAVD" --root="$root"
mkdir "$root"
DAEMON_ROOTS+=("$root")
helper "$NOTIFY_RECEIVER" "$WORK/notify.sock" 10
RECEIVER_PID=$HELPER_PID
wait_until 2 test -S "$WORK/notify.sock" || fail "the notification socket did not appear"
write_config "$WORK/a.conf" "net.tav.tav_tlv_platform = Ready Platform"
NOTIFY_SOCKET="$WORK/notify.sock" nsenter --net="/run/netns/$A" "$TAVD" --root="$root" \
  --config="$WORK/a.conf" > "$WORK/a.log" 2>&1 &
DAEMON_PIDS+=("$!")
PID_a=$!
ROOT_a=$root
wait_until 10 not_running "$RECEIVER_PID" || fail "no READY=1 within 10 s"
wait "$RECEIVER_PID" || fail "the receiver got no READY=1: $(cat "$WORK/a.log")"
# Ready means served: the files and the settings file's platform are there at once.
[ -e "$root/net/tav/traffic" ] || fail "READY=1 came before the files"
expect_eq "the platform when ready" "$(tavctl_at a get platform)" "Ready Platform"
[ -S "$WORK/fresh.sock" ] || fail "no control socket beside the root"
expect_eq "tavctl --root=DIR" "$("$TAVCTL" --root="$root" get platform)" "Ready Platform"
expect_eq "tavctl --socket PATH" "$("$TAVCTL" --socket "$WORK/fresh.sock" get platform)" "Ready Platform"
if grep -q "mount namespace" "$WORK/a.log"; then fail "a warning in the shared mount namespace"; fi
stop_daemon a
[ ! -e "$WORK/fresh.sock" ] || fail "the control socket outlived the daemon"

# A notification socket that nobody serves (its receiver gone, never there, not a path):
# one line says so, and tavd serves and stops as usual.
"$NOTIFY_RECEIVER" "$WORK/gone.sock" 0 || true  # binds and ends: the socket stays, unserved
for target in "$WORK/gone.sock" "$WORK/never.sock" "@tav-never-$$" "relative.sock"; do
  NOTIFY_SOCKET=$target nsenter --net="/run/netns/$A" "$TAVD" --root="$root" \
    --config="$WORK/a.conf" > "$WORK/a.log" 2>&1 &
  DAEMON_PIDS+=("$!")
  PID_a=$!
  wait_until 10 test -e "$root/net/tav/traffic" || fail "NOTIFY_SOCKET=$target: no files: $(cat "$WORK/a.log")"
  expect_eq "NOTIFY_SOCKET=$target: the platform" "$(tavctl_at a get platform)" "Ready Platform"
  stop_daemon a
  expect_eq "NOTIFY_SOCKET=$target: lines about it" \
    "$(grep -c "running on without the service manager's notifications" "$WORK/a.log")" 1
done

# In a mount namespace of its own (what `ip netns exec` makes) it warns, and still runs;
# there, with a /run of its own, the default root is made.
make_namespace B
nsenter --net="/run/netns/$B" unshare --mount --propagation private \
  sh -c 'mount -t tmpfs tavrun /run && exec "$0"' "$TAVD" > "$WORK/b.log" 2>&1 &
DAEMON_PIDS+=("$!")
PID_b=$!
inside() { nsenter --mount="/proc/$PID_b/ns/mnt" "$@"; }
wait_until 5 grep -q "mount namespace of its own" "$WORK/b.log" || fail "no warning: $(cat "$WORK/b.log")"
grep -qF "nsenter --net=/run/netns/NAME" "$WORK/b.log" || fail "the warning names no way out: $(cat "$WORK/b.log")"
wait_until 5 inside test -e /run/tav/net/tav/traffic || fail "the default root does not serve: $(cat "$WORK/b.log")"
expect_eq "tavctl at the default socket" "$(inside "$TAVCTL" get global_run)" 0
stop_daemon b
echo PASS
