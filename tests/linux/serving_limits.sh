#!/usr/bin/env bash
# What the parser may still do once it serves, tried from inside the real daemon: gdb makes
# the call on its main thread (by number, through syscall(), as a compromised parser would). A new socket of any family, a connect, a bind, a listen or
# a socket option it never sets ends the daemon with the line that names the call; an
# ioctl or a removal fails and the daemon serves on. Where the kernel has Landlock, a file
# that every user may read, or a new file where every user may write, is refused as well,
# while its own memory figures are still read.
. "$(dirname "$0")/lib.sh"
require_root_and_fuse
command -v gdb >/dev/null || skip "needs gdb"

# gdb puts the texts of its calls in the daemon's heap, for good.
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0"
make_namespace A
write_config "$WORK/a.conf" "net.tav.tav_tlv_platform = Limits" "net.tav.tav_global_run = 1"

# call EXPRESSION: what the call gave (gdb's "$1 = N"), or the signal that stopped it (gdb
# then ends with a failure).
call() {
  { timeout 60 gdb -q -batch -p "$PID_a" -ex "call $1" 2>&1 || true; } |
    sed -n 's/^\$1 = //p; s/.*received signal \(SIG[A-Z]*\).*/\1/p' | head -n 1
}

serve() {
  rm -f "$WORK/a.log"
  start_daemon a "$A" "$WORK/a.conf"
  wait_until 10 grep -q "^tavd: serving" "$WORK/a.log" || fail "tavd did not serve: $(cat "$WORK/a.log")"
}

serve
[ "$(call '(int)getpid()')" = "$PID_a" ] || skip "gdb cannot call into a process here"

# name|call|number in the line
while IFS='|' read -r name expression number; do
  [ -n "$(ps -o pid= -p "$PID_a")" ] || serve
  got=$(call "$expression")
  expect_eq "$name: what stopped the call" "$got" SIGSYS
  wait_until 10 not_running "$PID_a" || fail "$name: tavd serves on"
  status=0
  wait "$PID_a" || status=$?
  expect_eq "$name: tavd's exit status" "$status" 159
  grep -q "tavd: system call ${name%% *} ($number) is not allowed; stopping" "$WORK/a.log" ||
    fail "$name: no line for the refused call: $(tail -n 2 "$WORK/a.log")"
done <<EOF_CASES
socket IPv4|(long)syscall(41, 2, 1, 0)|41
socket IPv6|(long)syscall(41, 10, 2, 0)|41
socket Unix|(long)syscall(41, 1, 1, 0)|41
connect|(long)syscall(42, 0, 0, 0)|42
bind|(long)syscall(49, 0, 0, 0)|49
listen|(long)syscall(50, 0, 1)|50
setsockopt SO_REUSEADDR|(long)syscall(54, 0, 1, 2, 0, 0)|54
EOF_CASES

serve
# name|call|what it gives
cases="ioctl FIONREAD|(int)ioctl(0, 0x541B, 0)|-1
unlink|(int)unlink(\"$WORK/a.conf\")|-1"
if grep -q "file system confined by Landlock" "$WORK/a.log"; then
  cases="$cases
open of a file every user reads|(int)open(\"/etc/passwd\", 0)|-1
open of a new file where every user writes|(int)open(\"/tmp/tavd-serving-limits-$$\", 0101, 0644)|-1"
else
  echo "Landlock cases not run: $(grep "file system not confined" "$WORK/a.log")"
fi
while IFS='|' read -r name expression result; do
  expect_eq "$name: what the call gave" "$(call "$expression")" "$result"
done <<< "$cases"
got=$(call '(int)open("/proc/self/statm", 0)')
[ "${got:--1}" -ge 0 ] || fail "its own memory figures are not read: $got"
[ ! -e "/tmp/tavd-serving-limits-$$" ] || { rm -f "/tmp/tavd-serving-limits-$$"; fail "a new file was made"; }
[ -e "$WORK/a.conf" ] || fail "the settings file was removed"
grep -q "Limits" "$ROOT_a/sys/net/tav/tav_tlv_platform" || fail "tavd no longer serves"
stop_daemon a
echo PASS
