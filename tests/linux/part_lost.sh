#!/usr/bin/env bash
# Either side's end is seen at once. The privileged part killed (kill -9): the parser says
# in one line what is left undone and stops with a non-zero status, for its unit to start
# it again; no line says that the state was saved or the files unmounted, and the part is
# reaped. The next start detaches the dead mount and serves. The parser killed: the part
# ends with it.
. "$(dirname "$0")/lib.sh"
require_root_and_fuse

privileged_part_of() { ps -o pid= --ppid "$1" | tr -d ' '; }

make_namespace A
write_config "$WORK/a.conf" "net.tav.tav_tlv_platform = Lost" "net.tav.tav_global_run = 1"

start_daemon a "$A" "$WORK/a.conf"
wait_until 10 grep -q "^tavd: serving" "$WORK/a.log" || fail "tavd did not serve"
part=$(privileged_part_of "$PID_a")
[ -n "$part" ] || fail "no privileged part"
kill -KILL "$part"
wait_until 5 not_running "$PID_a" || fail "tavd still serves 5 s after its privileged part was killed"
status=0
wait "$PID_a" || status=$?
expect_eq "the exit status after losing the privileged part" "$status" 3
expect_eq "lines about the lost part" "$(grep -c "privileged part ended" "$WORK/a.log")" 1
grep -qF "tavd: the privileged part ended (pid $part, killed by signal 9); stopping, the neighbour state not saved; $ROOT_a stays mounted, dead, until the next start detaches it" \
  "$WORK/a.log" || fail "no line for the lost part: $(tail -n 3 "$WORK/a.log")"
for claim in "unmounted" "neighbour state saved" "Broken pipe"; do
  if grep -q "$claim" "$WORK/a.log"; then fail "a line claims or fails what was not tried: $(grep "$claim" "$WORK/a.log")"; fi
done
wait_until 5 not_running "$part" || fail "the privileged part is left unreaped"

# The next start takes the dead mount away and serves (the dead mount's cached entries
# may still be seen a moment: its line is waited for).
mv "$WORK/a.log" "$WORK/a-lost.log"
start_daemon a "$A" "$WORK/a.conf"
wait_until 10 grep -q "^tavd: serving" "$WORK/a.log" || fail "the next start does not serve: $(cat "$WORK/a.log")"
grep -q "Lost" "$ROOT_a/sys/net/tav/tav_tlv_platform" || fail "the next start does not serve its settings"

# The parser killed: the part, which then reads the end of its socketpair, ends too.
part=$(privileged_part_of "$PID_a")
kill -KILL "$PID_a"
wait_until 5 not_running "$part" || fail "the privileged part outlived the parser"
echo PASS
