#!/usr/bin/env bash
# A write to a setting at a position above 0 continues the text there, as Linux's sysctl
# string files take it, or is refused when the position lies past the text's end; a text
# written in several pieces through one open file is one text. A write is never reported
# as stored when it was not.
. "$(dirname "$0")/lib.sh"
require_root_and_fuse
needs dd coreutils

make_namespace A
write_config "$WORK/a.conf" "net.tav.tav_tlv_platform = Writer" "net.tav.tav_hostname = start"
start_daemon a "$A" "$WORK/a.conf"
H="$ROOT_a/sys/net/tav/tav_hostname"

# write_at TEXT POSITION: one write of TEXT at POSITION through an open that does not truncate.
write_at() { printf '%s' "$1" | dd of="$H" bs=64 seek="$2" oflag=seek_bytes conv=notrunc status=none; }

# before, written, position, stored after, whether the write succeeds
cases=(
  "abcdef|XY|3|abcXY|yes"
  "abcdef|XY|6|abcdefXY|yes"
  "abcdef|XY|0|XY|yes"
  "abcdef|XY|1|aXY|yes"
  "abcdef|XY|7|abcdef|no"
  "abcdef|XY|4096|abcdef|no"
  "|XY|1||no"
)
for c in "${cases[@]}"; do
  IFS='|' read -r before written position stored succeeds <<< "$c"
  echo "$before" > "$H"
  status=yes
  write_at "$written" "$position" 2> "$WORK/dd.err" || status=no
  expect_eq "'$written' at $position on '$before': succeeded" "$status" "$succeeds"
  [ "$status" = yes ] || grep -q "Invalid argument" "$WORK/dd.err" || fail "refusal: $(cat "$WORK/dd.err")"
  expect_eq "'$written' at $position on '$before': stored" "$(cat "$H")" "$stored"
done

# Pieces of one open file: they continue the text until it ends (at a line feed or where
# the setting's room runs out); what comes after the end is taken without effect, as the
# rest of one long write is.
{ printf 'con'; printf 'tin'; printf 'ued\n'; } > "$H"
expect_eq "a text in three pieces" "$(cat "$H")" "continued"
{ echo first; echo second; } > "$H"
expect_eq "a second line after the text ended" "$(cat "$H")" "first"
head -c 20000 /dev/zero | tr '\0' 'h' | dd of="$H" bs=4096 status=none || fail "a long text in pieces was refused"
expect_eq "a long text in pieces" "$(cat "$H")" "$(head -c 63 /dev/zero | tr '\0' 'h')"
kill -0 "$PID_a" || fail "daemon gone"
stop_daemon a
echo PASS
