#!/usr/bin/env bash
# tavd --metrics-listen against connections of uid 65534 that send their headers a byte a
# second or nothing at all, from one address or several: every scrape, from another address or from
# the attackers' own, answers within the time a connection has for its headers (it waits
# for no one's deadline); the server ends every such connection within that time, however
# it trickles; a scrape right after they close answers.
. "$(dirname "$0")/lib.sh"
require_root_and_fuse
command -v curl >/dev/null || skip "needs curl"
[ -x /usr/bin/python3 ] || skip "needs /usr/bin/python3"

HEADER_SECONDS=5  # metrics::Server::kHeaderSeconds
HOLDER="$(dirname "$0")/hold_connections.py"
tools_reachable_by_others HOLDER
make_namespace A
write_config "$WORK/a.conf" "net.tav.tav_tlv_platform = Alpha" "net.tav.tav_hostname = alpha" \
  "net.tav.tav_global_run = 1"
start_daemon a "$A" "$WORK/a.conf" --metrics-listen 127.0.0.1:9464

# scrape SOURCE NAME: one scrape from that address within the bound; its time is printed.
scrape() {
  local took
  took=$(in_ns "$A" curl -sf --interface "$1" --max-time "$HEADER_SECONDS" -o "$WORK/$2.txt" \
    -w '%{time_total}' http://127.0.0.1:9464/metrics) || return 1
  grep -q '^tav_module_loaded 1$' "$WORK/$2.txt" || return 1
  echo "$took"
}

# mode count sources (comma-separated, taken in turn)
cases=(
  "slow 32 127.0.0.2"
  "idle 1000 127.0.0.2"
  "slow 40 127.0.1.1,127.0.1.2,127.0.1.3,127.0.1.4,127.0.1.5"
)
for c in "${cases[@]}"; do
  read -r mode count sources <<< "$c"
  name="$mode-$count-${sources%%,*}"
  helper nsenter --net="/run/netns/$A" setpriv --reuid=65534 --regid=65534 --clear-groups \
    /usr/bin/python3 "$HOLDER" "$mode" "$count" "$sources" 127.0.0.1 9464 > "$WORK/$name.holder"
  holder=$HELPER_PID
  wait_until 60 grep -q '^ready$' "$WORK/$name.holder" || fail "$c: the connections were not opened"
  # Scrapes over more than a header time, so that some fall while the connections are cut.
  times=()
  for i in $(seq 1 $((2 * HEADER_SECONDS))); do
    for source in 127.0.0.3 "${sources%%,*}"; do
      took=$(scrape "$source" "$name-$i-$source") || fail "$c: scrape $i from $source unanswered"
      times+=("$took")
    done
    sleep 1
  done
  kill -TERM "$holder"
  wait "$holder" || fail "$c: the holder failed"
  took=$(scrape 127.0.0.2 "$name-after") || fail "$c: no answer once the connections closed"
  read -r _ opened _ cut _ longest < <(grep '^opened ' "$WORK/$name.holder")
  rss=$(cat "$WORK/$name"-*.txt | sed -n 's/^process_resident_memory_bytes //p' | sort -n | tail -n 1)
  echo "$c: held $opened, cut by tavd $cut, longest life ${longest} s;" \
    "${#times[@]} scrapes, slowest $(printf '%s\n' "${times[@]}" | sort -n | tail -n 1) s; after: $took s;" \
    "tavd's RSS at most $((rss / 1024)) KiB meanwhile"
  [ "$opened" -eq "$count" ] || fail "$c: only $opened connections opened"
  [ "$cut" -eq "$count" ] || fail "$c: tavd ended $cut of $count connections in $((HEADER_SECONDS * 2)) s"
  awk -v l="$longest" -v b="$HEADER_SECONDS" 'BEGIN { exit !(l <= b + 2) }' ||
    fail "$c: a connection lived ${longest} s without its headers (bound ${HEADER_SECONDS} s)"
  kill -0 "$PID_a" || fail "$c: tavd is gone"
done
stop_daemon a
echo PASS
