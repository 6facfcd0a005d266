#!/usr/bin/env bash
# tavctl's status before and after the platform gate; every change that must not take
# fails with a clear message and exit status 1 and leaves the value as it was; the changes
# that take say what changed; any user may read, only root may change.
. "$(dirname "$0")/lib.sh"
. "$(dirname "$0")/tavctl_lib.sh"
require_root_and_fuse
needs setpriv util-linux

joined_pair "" ""
write_config "$WORK/a.conf" "# no platform yet"
start_daemon a "$A" "$WORK/a.conf"
gate="no platform is set"

output_has "No platform is set: the module ignores every other setting" tavctl_at a status
output_has "$(printf 'eth0\teth0\ton\tup')" tavctl_at a status
[[ $(tavctl_at a status --json) == *'"platform_known":false'* ]] || fail "status JSON before the gate"
expect_fails 1 "$gate" tavctl_at a set timer 30
expect_fails 1 "$gate" tavctl_at a set global_run 1
expect_fails 1 "$gate" tavctl_at a enable eth0
expect_eq "the interval after the ignored write" "$(tavctl_at a get timer)" 60
# The first platform text needs a letter to open the gate.
expect_fails 1 "a platform text needs a letter" tavctl_at a set platform 1234
expect_eq "the platform after the refused text" "$(tavctl_at a get platform)" ""

output_has 'tav_tlv_platform: null -> "Gate Platform"' tavctl_at a set platform "Gate Platform"
if tavctl_at a status | has "No platform is set"; then fail "status still says no platform"; fi
[[ $(tavctl_at a status --json) == *'"platform_known":true'* ]] || fail "status JSON after the gate"
output_has "tav_timer: 60 -> 30" tavctl_at a set tav_timer 30
expect_eq "the interval in force" "$(tavctl_at a get tav_timer)" 30
expect_eq "the interval's file" "$(cat "$ROOT_a/sys/net/tav/tav_timer")" 30

# Each change that must not take: exit status, message, and the value unchanged.
long_name=$(printf 'h%.0s' {1..80})
while IFS='|' read -r name value message; do
  before=$(tavctl_at a get "$name")
  expect_fails 1 "$message" tavctl_at a set "$name" "$value"
  expect_eq "$name after the refused '$value'" "$(tavctl_at a get "$name")" "$before"
done <<EOF_CASES
timer|0|refused by the module: an interval is 1 to 2147483 seconds
timer|2147484|refused by the module: an interval is 1 to 2147483 seconds
timer|abc|needs a decimal number
timer|0x10|needs a decimal number
hold_time|-5|needs a decimal number
hold_time||needs a decimal number
hold_time|300|refused by the module (above 255 seconds): a hold time is 1 to 255 seconds; it stays 180
hold_time|0|refused by the module (below 1 second): a hold time is 1 to 255 seconds; it stays 180
global_run|on|needs a decimal number
EOF_CASES
# A text longer than the setting holds is refused before the module would cut it.
before=$(tavctl_at a get hostname)
expect_fails 1 "too long: it holds at most 63 bytes, this value has 80; nothing written" \
  tavctl_at a set hostname "$long_name"
expect_eq "the host name after the refused long one" "$(tavctl_at a get hostname)" "$before"
expect_fails 1 "control characters" tavctl_at a set hostname $'two\nlines'
expect_fails 1 "no interface eth9 known to tavd" tavctl_at a enable eth9
expect_fails 2 "no such setting: tav_bogus" tavctl_at a set tav_bogus 1
expect_fails 2 "expected on or off" tavctl_at a debug pkt maybe
expect_fails 2 "clear takes neighbours or counters" tavctl_at a clear table

# A warning, not a failure, for an interval not below the hold time.
expect_fails 0 "is not below the hold time (180 s)" tavctl_at a set timer 200
output_has "tav_timer: 200 -> 30" tavctl_at a set timer 30
output_has "eth0: already on" tavctl_at a enable eth0
output_has "eth0: on -> off" tavctl_at a disable eth0
output_has "$(printf 'eth0\teth0\toff')" tavctl_at a status
output_has "debug pkt: off -> on" tavctl_at a debug pkt on
output_has "Debug: pkt on, event off" tavctl_at a status
output_has "counters cleared" tavctl_at a clear counters

# Another user reads everything and changes nothing.
chmod 755 "$WORK"
as_nobody() { setpriv --reuid=65534 --regid=65534 --clear-groups "$@"; }
output_has "tav_timer          30" as_nobody "$TAVCTL" --root "$ROOT_a" status
expect_eq "get as nobody" "$(as_nobody "$TAVCTL" --root "$ROOT_a" get timer)" 30
as_nobody "$TAVCTL" --root "$ROOT_a" neighbours > /dev/null || fail "nobody cannot list neighbours"
for change in "set timer 5" "enable eth0" "clear neighbours" "debug pkt off"; do
  # shellcheck disable=SC2086
  expect_fails 1 "permission denied: only root may change" as_nobody "$TAVCTL" --root "$ROOT_a" $change
done
expect_eq "the interval after nobody's try" "$(tavctl_at a get timer)" 30
output_has "Debug: pkt on" tavctl_at a status

stop_daemon a
echo PASS
