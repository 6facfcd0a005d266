#!/usr/bin/env bash
# Reports read over and over, as a user other than root, the long ones and the short one
# in turn: every read gives the same bytes, in one call or in many small ones, and the
# daemon's RSS stays where the first reads left it, within what tavd(8) says it keeps
# between opens (6 KiB a neighbour at most: 2 for each report's text and 2 for the room;
# these neighbours' texts are shorter, so it stays within 4).
. "$(dirname "$0")/lib.sh"
require_root_and_fuse
needs setpriv util-linux

joined_pair "" ""
write_config "$WORK/a.conf" "net.tav.tav_tlv_platform = Reader" "net.tav.tav_global_run = 1"
rss_margin 2048
start_daemon a "$A" "$WORK/a.conf"
chmod 755 "$WORK"
as_nobody() { setpriv --reuid=65534 --regid=65534 --clear-groups "$@"; }
files=(cache_dump_mib cache_dump traffic)
neighbours=250
listed() { grep -c '^Device ID: ' "$ROOT_a/net/tav/cache_dump" || true; }
listed_are() { [ "$(listed)" -eq "$1" ]; }

first=$(rss_kb)
in_ns "$B" "$FRAME_TOOL" neighbours eth0 "$neighbours"
wait_until 10 listed_are "$neighbours" || fail "the table did not take $neighbours neighbours: $(listed)"
# Only the hold times tick on while the neighbours stay.
steady() { sed '/^Holdtime : /d'; }
for f in "${files[@]}"; do as_nobody cat "$ROOT_a/net/tav/$f" | steady > "$WORK/$f.first"; done
[ "$(wc -c < "$WORK/cache_dump_mib.first")" -gt 100000 ] || fail "cache_dump_mib is shorter than the test needs"
before=$(rss_kb)

for round in $(seq 1 150); do
  for f in cache_dump_mib cache_dump; do
    as_nobody cat "$ROOT_a/net/tav/$f" | steady | cmp -s - "$WORK/$f.first" || fail "round $round: $f reads differently"
  done
  as_nobody cat "$ROOT_a/net/tav/traffic" > /dev/null || fail "round $round: traffic unreadable"
done
# Reads of 1000 bytes, each one a request of its own.
for f in cache_dump_mib cache_dump; do
  as_nobody dd if="$ROOT_a/net/tav/$f" bs=1000 status=none | steady | cmp -s - "$WORK/$f.first" ||
    fail "$f read 1000 bytes at a time differs"
done
after=$(rss_kb)

echo "RSS with no report read $first kB, after the first reads $before kB, after 450 more $after kB"
# ThreadSanitizer shadows each heap byte touched several times over: the RSS tells nothing.
if linked_with "$TAVD" libtsan; then exit 0; fi
[ $((after - before)) -le "$RSS_MARGIN_KB" ] || fail "RSS grew by $((after - before)) kB over the reads"
kept=$((after - first))
[ "$kept" -le $((neighbours * 4 + RSS_MARGIN_KB)) ] || fail "the reads keep $kept kB, above 4 KiB a neighbour"
