#!/usr/bin/env bash
# A restart that forgets nothing: tavd stopped with SIGTERM and started again reports the
# same neighbours, every line but the seconds left unchanged, before any neighbour has
# advertised again (the peer's interval is 60 s); the traffic counters start from 0. The
# state file is root's alone and is read once; one that is broken, from another boot, a
# link or another user's is ignored with one line, and the table starts empty.
. "$(dirname "$0")/lib.sh"
require_root_and_fuse

joined_pair 192.0.2.1/24 192.0.2.2/24
conf=("net.tav.tav_tlv_platform = Node" "net.tav.tav_timer = 60")
write_config "$WORK/a.conf" "${conf[@]}" "net.tav.tav_hostname = node-a" "net.tav.tav_global_run = 1"
write_config "$WORK/b.conf" "${conf[@]}" "net.tav.tav_hostname = node-b"
STATE="$WORK/a.state"  # beside a's root

start_daemon a "$A" "$WORK/a.conf"
grep -q "no neighbour state at $STATE" "$WORK/a.log" || fail "a does not say it starts without state"
# Without a fast start b does not answer a restarted a, new to its table, at once: a's
# table shows only what it restored.
start_daemon b "$B" "$WORK/b.conf" tav_fast_count=0
# Switched on now, b advertises at once, and then not for 60 s.
echo 1 > "$ROOT_b/sys/net/tav/tav_global_run"
for case in valid valid-v2 hostile-text; do in_ns "$B" "$FRAME_TOOL" send eth0 "$case"; done
wait_until 5 report_has "$ROOT_a" "Device ID: node-b" || fail "a does not list b"
wait_until 5 report_has "$ROOT_a" "Device ID: raw-sender-2" || fail "a does not list the frames sent"
# The frames may reach the module a ring block apart (a block waits up to its retire time).
lists_four() { [ "$(grep -c '^Device ID:' "$ROOT_a/net/tav/cache_dump")" -eq 4 ]; }
wait_until 5 lists_four || fail "a lists other than 4: $(report "$ROOT_a")"

# Holdtime lines as "Holdtime : _ sec"; the seconds themselves one per line.
masked() { sed 's/^Holdtime : [0-9]* sec$/Holdtime : _ sec/' "$1/net/tav/cache_dump"; }
seconds() { sed -n 's/^Holdtime : \([0-9]*\) sec$/\1/p' "$1/net/tav/cache_dump"; }

restart_a() {
  stop_daemon a
  local log="$WORK/a.log"
  cp "$log" "$WORK/a-before-restart.log"
  start_daemon a "$A" "$WORK/a.conf"
}

masked "$ROOT_a" > "$WORK/detail.before"
cp "$ROOT_a/net/tav/cache_dump_mib" "$WORK/mib.before"
seconds "$ROOT_a" > "$WORK/seconds.before"
stopped_at=$(date +%s)
restart_a
masked "$ROOT_a" > "$WORK/detail.after"
cp "$ROOT_a/net/tav/cache_dump_mib" "$WORK/mib.after"
seconds "$ROOT_a" > "$WORK/seconds.after"
[ "$(counter "$ROOT_a" Input)" = 0 ] || fail "restored entries are counted as input: $(cat "$ROOT_a/net/tav/traffic")"
elapsed=$(( $(date +%s) - stopped_at ))
grep -q "neighbour state saved to $STATE: 4 entries" "$WORK/a-before-restart.log" || fail "no save line"
grep -q "neighbour state restored: 4 of 4 entries" "$WORK/a.log" || fail "no restore line"
diff -u "$WORK/detail.before" "$WORK/detail.after" || fail "the report changed across the restart"
diff -u "$WORK/mib.before" "$WORK/mib.after" || fail "the MIB report changed across the restart"
# Each entry has lost the time the restart took, no more (a second either way for rounding).
paste "$WORK/seconds.before" "$WORK/seconds.after" | while read -r before after; do
  [ "$after" -le "$before" ] && [ "$after" -ge $(( before - elapsed - 1 )) ] ||
    fail "seconds left $before became $after over $elapsed s"
done
[ -e "$STATE" ] && fail "the state file is still there after it was read"

# The file is root's alone: mode 0600, unreadable to others.
stop_daemon a
[ "$(stat -c '%a %U' "$STATE")" = "600 root" ] || fail "state file mode $(stat -c '%a %U' "$STATE")"
chmod 755 "$WORK"
setpriv --reuid=65534 --regid=65534 --clear-groups cat "$STATE" >/dev/null 2>&1 && fail "nobody reads the state file"
cp "$STATE" "$WORK/good.state"

# Bad files: each ignored with one line, and the table starts empty.
broken_cases=(
  "cut|truncated or overlong|head -c -3 $WORK/good.state > $STATE"
  "flipped|checksum mismatch|cp $WORK/good.state $STATE; printf 'X' | dd of=$STATE bs=1 seek=200 conv=notrunc status=none"
  "other boot|not written since this boot|{ echo boot 00000000-0000-0000-0000-000000000000; tail -n +2 $WORK/good.state; } > $STATE"
  "garbage|not a state image|{ head -n 1 $WORK/good.state; head -c 300 /dev/urandom; } > $STATE"
  "empty|empty|: > $STATE"
  "link|Too many levels of symbolic links|ln -s $WORK/good.state $STATE"
  "not root's|not root|cp $WORK/good.state $STATE; chown 65534 $STATE"
  "directory|not a regular file|mkdir $STATE"
)
for entry in "${broken_cases[@]}"; do
  IFS='|' read -r name why make <<< "$entry"
  rm -rf "$STATE"
  eval "$make"
  start_daemon a "$A" "$WORK/a.conf"
  [ "$(grep -c 'neighbour state' "$WORK/a.log")" -eq 1 ] || fail "$name: not one line: $(grep 'state' "$WORK/a.log")"
  grep -q "neighbour state.*ignored: .*$why" "$WORK/a.log" || fail "$name: no '$why' line: $(cat "$WORK/a.log")"
  report_empty "$ROOT_a" || fail "$name: entries from a bad file: $(report "$ROOT_a")"
  stop_daemon a
  rm -rf "$STATE"
done

# --no-state: nothing read, nothing written.
cp "$WORK/good.state" "$STATE"
start_daemon a "$A" "$WORK/a.conf" --no-state
report_empty "$ROOT_a" || fail "--no-state restored entries"
stop_daemon a
cmp -s "$STATE" "$WORK/good.state" || fail "--no-state wrote the state file"
stop_daemon b
echo PASS
