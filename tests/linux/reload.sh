#!/usr/bin/env bash
# SIGHUP reads the settings file again: what it sets is applied as at start, one log line
# per setting that changed; settings it does not name keep their values. A file with an
# error changes nothing and is reported with its line number. The daemon runs on.
. "$(dirname "$0")/lib.sh"
require_root_and_fuse

make_namespace A
conf="$WORK/a.conf"
write_config "$conf" "net.tav.tav_tlv_platform = Reloaded" "net.tav.tav_hostname = before" \
  "net.tav.tav_timer = 5"
start_daemon a "$A" "$conf"
S="$ROOT_a/sys/net/tav"
echo 150 > "$S/tav_hold_time"  # set by hand, not named in the file
hup() { hup_daemon a; }

write_config "$conf" "net.tav.tav_tlv_platform = Reloaded" "net.tav.tav_hostname = after" \
  "net.tav.tav_timer = 7" "net.tav.tav_serial_num = SN9"
hup
expect_eq "hostname" "$(cat "$S/tav_hostname")" "after"
expect_eq "timer" "$(cat "$S/tav_timer")" "7"
expect_eq "serial number" "$(cat "$S/tav_serial_num")" "SN9"
expect_eq "hold time, not in the file" "$(cat "$S/tav_hold_time")" "150"
grep -q 'a.conf:2: net.tav.tav_hostname changed from "before" to "after"' "$WORK/a.log" || fail "no line for the hostname"
grep -q 'a.conf:3: net.tav.tav_timer changed from "5" to "7"' "$WORK/a.log" || fail "no line for the timer"
expect_eq "lines for changed settings" "$(grep -c ' changed from ' "$WORK/a.log")" 3
grep -q "a.conf read again, 3 settings changed" "$WORK/a.log" || fail "no summary line"

# Files with an error change nothing; each is reported with its line.
bad_files=(
  "net.tav.tav_hostname = bad|net.tav.tav_timer 9|a.conf:2: expected NAME = VALUE"
  "net.tav.tav_hostname = bad|net.tav.no_such_setting = 1|a.conf:2: net.tav.no_such_setting: no such setting"
  'net.tav.tav_hostname = bad|kernel.hostname = x|a.conf:2: not a setting of net.tav: "kernel.hostname"'
  "net.tav.tav_hostname = bad|net.tav.tav_serial_num = $(printf 's%.0s' {1..32})|a.conf:2: net.tav.tav_serial_num: a value of 32 bytes is too long; the setting holds at most 31"
  'net.tav.tav_hostname = bad|net.tav.tav_hold_time = 256|a.conf:2: net.tav.tav_hold_time "256" refused (above 255 seconds)'
)
for c in "${bad_files[@]}"; do
  IFS='|' read -r first second expected <<< "$c"
  write_config "$conf" "$first" "$second"
  hup
  grep "SIGHUP: .*; no setting changed" "$WORK/a.log" | has -F "$expected" || fail "no report of '$second' with '$expected'"
  expect_eq "hostname after a bad file" "$(cat "$S/tav_hostname")" "after"
done
rm "$conf"
hup
grep -q "SIGHUP: cannot read $conf" "$WORK/a.log" || fail "a missing file is not reported"
expect_eq "timer after a missing file" "$(cat "$S/tav_timer")" "7"

# The same file again: nothing changes, nothing is logged as changed.
write_config "$conf" "net.tav.tav_hostname = after" "net.tav.tav_timer = 7"
hup
expect_eq "lines for changed settings after an unchanged file" "$(grep -c ' changed from ' "$WORK/a.log")" 3

# A value the module does not take is said so, and not counted as changed.
write_config "$conf" "net.tav.tav_hostname = after" "net.tav.tav_timer = 0"
hup
grep -qF 'a.conf:2: net.tav.tav_timer: "0" did not take; the module keeps its value' "$WORK/a.log" ||
  fail "no line for the refused interval"
expect_eq "lines for changed settings after a refused value" "$(grep -c ' changed from ' "$WORK/a.log")" 3
grep -q "a.conf read again, 0 settings changed" "$WORK/a.log" || fail "the refused interval counted as changed"
kill -0 "$PID_a" || fail "daemon gone after SIGHUP"
stop_daemon a

# Without a settings file, SIGHUP is answered with a line and the daemon runs on.
mkdir -p "$WORK/bare"
nsenter --net="/run/netns/$A" "$TAVD" --root "$WORK/bare" > "$WORK/bare.log" 2>&1 &
bare=$!
DAEMON_PIDS+=("$bare")
DAEMON_ROOTS+=("$WORK/bare")
wait_until 10 test -e "$WORK/bare/net/tav/traffic" || fail "bare: files did not appear"
kill -HUP "$bare"
wait_until 5 grep -q "SIGHUP: no --config file" "$WORK/bare.log" || fail "no answer to SIGHUP without a file"
stop_pid "$bare" TERM
echo PASS
