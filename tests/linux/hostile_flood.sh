#!/usr/bin/env bash
# 100,000 made-up neighbours flooded at tavd: the table stays at its bound, memory stays
# at what a full table costs, every report read meanwhile succeeds, and the daemon takes
# frames in at least a quarter as fast as from 4 known neighbours. A known neighbour's
# byte-for-byte repeat is taken without the checks (checksum, TLV walk, keyed hash) that
# every made-up neighbour's frame must pass, at half the cost or less, so a quarter is the
# bound that half was when both paid them.
. "$(dirname "$0")/lib.sh"
require_root_and_fuse

joined_pair 192.0.2.1/24 ""
write_config "$WORK/a.conf" "net.tav.tav_tlv_platform = Flood" "net.tav.tav_global_run = 1"
# A margin that still catches a table without a bound (100,000 entries would add tens
# of MB), also under AddressSanitizer.
rss_margin 2048
start_daemon a "$A" "$WORK/a.conf"

# The frames the daemon has taken in, from the figures SIGUSR1 prints.
received() {
  local line
  line=$(figures a) || return 1
  sed 's/.*frames received \([0-9]*\),.*/\1/' <<< "$line"
}
listed() { grep -c '^Device ID: ' "$ROOT_a/net/tav/cache_dump" || true; }
readers() {
  local reads=0 failures=0
  while [ -e "$WORK/readers.on" ]; do
    for f in cache_dump cache_dump_mib; do
      reads=$((reads + 1))
      cat "$ROOT_a/net/tav/$f" > /dev/null || failures=$((failures + 1))
    done
  done
  echo "$reads $failures" > "$WORK/reads.$1"
}
# flood_with_readers NAME SECONDS FRAME_TOOL-ARGS...: frames taken in per second while
# FRAME_TOOL floods and both reports are read over and over, as in every phase here.
flood_with_readers() {
  local name=$1 seconds=$2 start end
  shift 2
  start=$(received) || fail "no figures on SIGUSR1"
  touch "$WORK/readers.on"
  helper readers "$name"
  local reader=$HELPER_PID
  in_ns "$B" "$FRAME_TOOL" "$@" > /dev/null
  rm -f "$WORK/readers.on"
  wait "$reader"
  end=$(received) || fail "no figures on SIGUSR1"
  echo $(( (end - start) / seconds )) > "$WORK/rate.$name"
}

# Both phases meet a full table: 252 made-up neighbours and the 4 known ones.
in_ns "$B" "$FRAME_TOOL" flood-distinct eth0 1 1 252 > /dev/null
wait_until 5 test "$(listed)" -eq 252 || fail "the table did not take 252: $(listed) listed"
flood_with_readers known 2 flood eth0 4 2
known_rate=$(cat "$WORK/rate.known")
[ "$(listed)" -eq 256 ] || fail "the 4 known neighbours did not fill the table: $(listed) listed"
full_rss=$(rss_kb)

flood_with_readers distinct 3 flood-distinct eth0 4 3 100000
distinct_rate=$(cat "$WORK/rate.distinct")
read -r reads failures < "$WORK/reads.distinct"
flood_rss=$(rss_kb)

echo "intake: 4 known neighbours $known_rate frames/s, 100,000 made-up $distinct_rate frames/s"
echo "RSS: full table $full_rss kB, after the flood $flood_rss kB; report reads $reads, failed $failures"
[ "$(listed)" -eq 256 ] || fail "the table left its bound: $(listed) listed"
[ "$failures" -eq 0 ] || fail "$failures of $reads report reads failed during the flood"
[ "$reads" -gt 0 ] || fail "no report read during the flood"
[ $((flood_rss - full_rss)) -le "$RSS_MARGIN_KB" ] || fail "RSS grew by $((flood_rss - full_rss)) kB past a full table"
[ $((distinct_rate * 4)) -ge "$known_rate" ] || fail "intake of made-up neighbours below a quarter of the known rate"
grep -q 'neighbour table full (256 entries)' "$WORK/a.log" || fail "no log line for the full table"
stop_daemon a
echo PASS
