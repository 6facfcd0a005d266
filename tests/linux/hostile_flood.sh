#!/usr/bin/env bash
# 100,000 made-up neighbours flooded at tavd: the table stays at its bound, memory stays
# at what a full table costs, every report read meanwhile succeeds, and the daemon takes
# frames in at least half as fast as from 4 known neighbours.
. "$(dirname "$0")/lib.sh"
require_root_and_fuse

make_namespace A
make_namespace B
join "$A" 192.0.2.1/24 "$B" ""
write_config "$WORK/a.conf" "net.tav.tav_tlv_platform = Flood" "net.tav.tav_global_run = 1"
start_daemon a "$A" "$WORK/a.conf"
CTL="$ROOT_a/net/tav/ctl_cmd"

rss_kb() { awk '/^VmRSS/ { print $2 }' "/proc/$PID_a/status"; }
# The frames the daemon has taken in, from the figures SIGUSR1 prints.
received() {
  local before
  before=$(grep -c 'frames received' "$WORK/a.log" || true)
  kill -USR1 "$PID_a"
  wait_until 20 test "$(grep -c 'frames received' "$WORK/a.log")" -gt "$before" || return 1
  grep 'frames received' "$WORK/a.log" | tail -n 1 | sed 's/.*frames received \([0-9]*\),.*/\1/'
}
listed() { grep -c '^Device ID: ' "$ROOT_a/net/tav/cache_dump" || true; }
start=$(received) || fail "no figures on SIGUSR1"
in_ns "$B" "$FRAME_TOOL" flood eth0 4 2 > /dev/null
end=$(received) || fail "no figures on SIGUSR1"
known_rate=$(( (end - start) / 2 ))
[ "$(listed)" -eq 4 ] || fail "the 4 known neighbours are not listed"

echo 8 > "$CTL"
in_ns "$B" "$FRAME_TOOL" flood-distinct eth0 1 1 256 > /dev/null
wait_until 5 test "$(listed)" -eq 256 || fail "the table did not fill: $(listed) listed"
full_rss=$(rss_kb)

readers() {
  local reads=0 failures=0
  while [ -e "$WORK/readers.on" ]; do
    for f in cache_dump cache_dump_mib; do
      reads=$((reads + 1))
      cat "$ROOT_a/net/tav/$f" > /dev/null || failures=$((failures + 1))
    done
  done
  echo "$reads $failures" > "$WORK/reads"
}
start=$(received) || fail "no figures on SIGUSR1"
touch "$WORK/readers.on"
helper readers
READER=$HELPER_PID
in_ns "$B" "$FRAME_TOOL" flood-distinct eth0 4 3 100000 > /dev/null
rm -f "$WORK/readers.on"
wait "$READER"
end=$(received) || fail "no figures on SIGUSR1"
distinct_rate=$(( (end - start) / 3 ))
read -r reads failures < "$WORK/reads"
flood_rss=$(rss_kb)

echo "intake: 4 known neighbours $known_rate frames/s, 100,000 made-up $distinct_rate frames/s"
echo "RSS: full table $full_rss kB, after the flood $flood_rss kB; report reads $reads, failed $failures"
[ "$(listed)" -eq 256 ] || fail "the table left its bound: $(listed) listed"
[ "$failures" -eq 0 ] || fail "$failures of $reads report reads failed during the flood"
[ "$reads" -gt 0 ] || fail "no report read during the flood"
[ $((flood_rss - full_rss)) -le 2048 ] || fail "RSS grew by $((flood_rss - full_rss)) kB past a full table"
[ $((distinct_rate * 2)) -ge "$known_rate" ] || fail "intake of made-up neighbours below half the known rate"
grep -q 'neighbour table full (256 entries)' "$WORK/a.log" || fail "no log line for the full table"
stop_daemon a
echo PASS
