#!/usr/bin/env bash
# A user other than root reads the reports and settings but can write no setting and no
# control command: the kernel refuses the write before it reaches the module.
. "$(dirname "$0")/lib.sh"
require_root_and_fuse
needs setpriv util-linux

make_namespace A
write_config "$WORK/a.conf" "net.tav.tav_tlv_platform = Guard" "net.tav.tav_hostname = guarded" \
  "net.tav.tav_timer = 7"
start_daemon a "$A" "$WORK/a.conf"
chmod 755 "$WORK"
as_nobody() { setpriv --reuid=65534 --regid=65534 --clear-groups "$@"; }

for f in traffic cache_dump cache_dump_mib ctl_cmd tav_timer tav_hostname; do
  as_nobody cat "$ROOT_a/net/tav/$f" > /dev/null || fail "nobody cannot read net/tav/$f"
done
expect_eq "tav_timer as nobody" "$(as_nobody cat "$ROOT_a/sys/net/tav/tav_timer")" 7
for f in "$ROOT_a"/sys/net/tav/* "$ROOT_a/net/tav/ctl_cmd"; do
  if as_nobody sh -c "echo 1 > '$f'" 2>/dev/null; then fail "nobody wrote $f"; fi
done
expect_eq "tav_timer after the refused writes" "$(cat "$ROOT_a/sys/net/tav/tav_timer")" 7
expect_eq "tav_global_run after the refused writes" "$(cat "$ROOT_a/sys/net/tav/tav_global_run")" ""
if as_nobody sh -c "echo x > '$ROOT_a/net/tav/cache_dump'" 2>/dev/null; then fail "nobody wrote a report"; fi
if echo x > "$ROOT_a/net/tav/cache_dump" 2>/dev/null; then fail "root wrote a read-only report"; fi
stop_daemon a
echo PASS
