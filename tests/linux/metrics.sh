#!/usr/bin/env bash
# tavd --metrics-listen: the exposition text of a daemon with known neighbours, as
# promtool's parser accepts it, whole and series by series; hostile device IDs and ports in
# labels; scrapes during a flood of made-up neighbours; many concurrent scrapers and stuck
# connections, meanwhile intake goes on. Device IDs with controls and format characters,
# and "host" beside "host" with a NUL, as labels.
. "$(dirname "$0")/lib.sh"
. "$(dirname "$0")/prometheus_lib.sh"
require_root_and_fuse
command -v curl >/dev/null || skip "needs curl"
command -v python3 >/dev/null || skip "needs python3"
ensure_prometheus_package

joined_pair 192.0.2.1/24 192.0.2.2/24
write_config "$WORK/a.conf" "net.tav.tav_tlv_platform = Alpha" "net.tav.tav_hostname = alpha" \
  "net.tav.tav_timer = 5" "net.tav.tav_global_run = 1"
# A host name and platform with a double quote and a backslash, which labels must escape.
write_config "$WORK/b.conf" 'net.tav.tav_tlv_platform = Beta "B" Box' 'net.tav.tav_hostname = be"ta\2' \
  "net.tav.tav_timer = 5" "net.tav.tav_global_run = 1"
URL=http://127.0.0.1:9464/metrics
start_daemon a "$A" "$WORK/a.conf" --metrics-listen 127.0.0.1:9464 --metrics-neighbour-times
start_daemon b "$B" "$WORK/b.conf"

scrape() { in_ns "$A" curl -sf --max-time 5 -o "$1" "$URL"; }
metric_value() { sed -n "s/^$2 \([0-9.]*\)$/\1/p" "$1"; }
has_series() { grep -qxF -- "$2" "$1"; }

wait_until 12 report_has "$ROOT_a" 'Device ID: be"ta\x5c2' || fail "a does not list b: $(report "$ROOT_a")"
scrape "$WORK/known.txt" || fail "no answer at $URL"
# The HTTP server's libraries are mapped by the daemon that serves metrics, by no other.
metrics_libraries='/(tavd-metrics\.so|libmicrohttpd\.so[.0-9]*|libgnutls\.so[.0-9]*|libyaml-0\.so[.0-9]*)$'
grep -qE "$metrics_libraries" "/proc/$PID_a/maps" || fail "a serves metrics without its module mapped"
! grep -E "$metrics_libraries" "/proc/$PID_b/maps" || fail "b maps the metrics' libraries with the metrics off"
check_exposition "$WORK/known.txt"
for series in \
  'tav_neighbour_info{local_device_id="alpha",interface="eth0",local_port="eth0",device_id="be\"ta\\2",port="eth0",address="192.0.2.2",platform="Beta \"B\" Box",capabilities="Host",native_vlan="",duplex=""} 1' \
  'tav_interface_state{interface="eth0",state="on"} 1' 'tav_interface_state{interface="eth0",state="off"} 0' \
  'tav_interface_link_up{interface="eth0"} 1' \
  'tav_device_info{device_id="alpha",platform="Alpha"} 1' \
  'tav_interface_neighbours{interface="eth0"} 1' \
  'tav_neighbours 1' 'tav_neighbours_max 256' 'tav_running 1' 'tav_interval_seconds 5' \
  'tav_module_loaded 1' 'tavd_build_info{version="1.0"} 1'; do
  has_series "$WORK/known.txt" "$series" || fail "no line: $series"
done
grep -q '^tav_neighbour_seconds_left{local_device_id="alpha",interface="eth0",device_id="be\\"ta\\\\2",port="eth0"} [0-9]' \
  "$WORK/known.txt" || fail "no seconds left for b"
[ "$(metric_value "$WORK/known.txt" tav_packets_input_total)" -ge 1 ] || fail "no input counted"

# Hostile texts: an escape sequence, bytes that are not UTF-8, a backslash; a device ID and
# port longer than a label may be.
in_ns "$B" "$FRAME_TOOL" send eth0 hostile-text > /dev/null
in_ns "$B" "$FRAME_TOOL" neighbours eth0 1 > /dev/null
wait_until 5 report_has "$ROOT_a" "large-neighbour-0" || fail "the large neighbour is not listed"
wait_until 5 report_has "$ROOT_a" "evil" || fail "the hostile neighbour is not listed"
scrape "$WORK/hostile.txt" || fail "no answer with hostile neighbours"
check_exposition "$WORK/hostile.txt"
replacement=$'\xef\xbf\xbd'
grep -qF "device_id=\"evil\\\\x1b[2J$replacement$replacement\\\\id\",port=\"p\\\\x09q"$'\xc3\xa9'"\"" \
  "$WORK/hostile.txt" || fail "hostile labels: $(grep evil "$WORK/hostile.txt")"
long_id=$(sed -n 's/.*device_id="\(large-neighbour-0-d*\)".*/\1/p' "$WORK/hostile.txt" | head -n 1)
[ "${#long_id}" -eq 128 ] || fail "a 176-byte device ID is not cut at 128 bytes: '$long_id'"
# Each series on its own, with its family's comments, as Prometheus's parser reads it.
grep '^tav_neighbour_info{' "$WORK/hostile.txt" > "$WORK/info.lines"
[ "$(wc -l < "$WORK/info.lines")" -eq 3 ] || fail "not 3 neighbour series: $(cat "$WORK/info.lines")"
while IFS= read -r line; do
  { grep '^# [A-Z]* tav_neighbour_info ' "$WORK/hostile.txt"; printf '%s\n' "$line"; } > "$WORK/one.txt"
  check_exposition "$WORK/one.txt"
done < "$WORK/info.lines"

# Device IDs that would move a terminal's cursor, ring it, rewrite a line, reverse the text
# or hide a NUL: each label value shows them as visible escapes (the exposition doubles
# their backslash), the page holds no control or format character and still parses, and
# "host" and "host" with a NUL are two series.
# hex of the device ID | the label value as the page writes it
id_cases=(
  '6573631b5b324a|esc\\x1b[2J'
  '62656c07|bel\\x07'
  '63720d6f6b|cr\\x0dok'
  '62730808|bs\\x08\\x08'
  '64656c7f|del\\x7f'
  '637369c29b324a|csi\\u{009b}2J'
  '726c6fe280ae747874|rlo\\u{202e}txt'
  '6e006c|n\\x00l'
  '686f7374|host'
  '686f737400|host\\x00'
)
for c in "${id_cases[@]}"; do
  in_ns "$B" "$FRAME_TOOL" send-id eth0 "${c%%|*}" > /dev/null
done
wait_until 5 report_has "$ROOT_a" "Device ID: rlo" || fail "the neighbours with hostile IDs are not listed"
wait_until 5 sh -c "[ \$(grep -c '^Device ID: host$' '$ROOT_a/net/tav/cache_dump') -eq 2 ]" ||
  fail "host and host with a NUL are not two neighbours: $(report "$ROOT_a")"
scrape "$WORK/ids.txt" || fail "no answer with hostile device IDs"
check_exposition "$WORK/ids.txt"
for c in "${id_cases[@]}"; do
  grep -qF "tav_neighbour_seconds_left{local_device_id=\"alpha\",interface=\"eth0\",device_id=\"${c#*|}\",port=\"p\"} " "$WORK/ids.txt" ||
    fail "device ID ${c%%|*}: no series with device_id=\"${c#*|}\": $(grep -a seconds_left "$WORK/ids.txt")"
done
python3 - "$WORK/ids.txt" <<'PY' || fail "a control or format character is left on the page"
import sys, unicodedata
text = open(sys.argv[1], encoding="utf-8").read()
bad = [c for c in text if (c < " " and c != "\n") or "\x7f" <= c <= "\x9f" or unicodedata.category(c) in ("Cf", "Zl", "Zp")]
sys.exit(1 if bad else 0)
PY
grep -q '^tav_neighbour_series_dropped 0$' "$WORK/ids.txt" || fail "series dropped as collisions"

# Scrapes during a flood of 100,000 made-up neighbours: each answers, each parses, and the
# table's bound and refusals show.
scrapes_during_flood() {
  local n=0 failed=0
  while [ -e "$WORK/flood.on" ]; do
    n=$((n + 1))
    if scrape "$WORK/flood-$n.txt"; then
      promtool check metrics < "$WORK/flood-$n.txt" > /dev/null 2>&1 || failed=$((failed + 1))
    else
      failed=$((failed + 1))
    fi
  done
  echo "$n $failed" > "$WORK/flood.result"
}
touch "$WORK/flood.on"
helper scrapes_during_flood
SCRAPER=$HELPER_PID
in_ns "$B" "$FRAME_TOOL" flood-distinct eth0 4 3 100000 > /dev/null
rm -f "$WORK/flood.on"
wait "$SCRAPER"
read -r scrapes failed < "$WORK/flood.result"
echo "scrapes during the flood: $scrapes, failed $failed"
[ "$scrapes" -ge 2 ] || fail "only $scrapes scrapes during the flood"
[ "$failed" -eq 0 ] || fail "$failed of $scrapes scrapes during the flood failed or did not parse"
scrape "$WORK/after.txt" || fail "no answer after the flood"
[ "$(metric_value "$WORK/after.txt" tav_neighbours)" -eq 256 ] || fail "table not at its bound"
[ "$(metric_value "$WORK/after.txt" tav_neighbours_refused_total)" -gt 0 ] || fail "no refusals counted"
[ "$(grep -c '^tav_neighbour_info{' "$WORK/after.txt")" -eq 256 ] || fail "not 256 neighbour series"

# Eight connections that never send a request and 40 scrapers at once, all from one
# address (which may hold 8 connections of the 32): a scraper turned away tries again, as
# Prometheus would at its next interval, and none is starved; every answer is whole; and
# meanwhile intake goes on and the reports answer.
# The rings may still hold flood frames, which would fill the cleared table again: wait
# until intake has settled (longer than a ring block's retire time without a frame).
settled() {
  scrape "$WORK/s1.txt" && sleep 0.6 && scrape "$WORK/s2.txt" &&
    [ "$(metric_value "$WORK/s1.txt" tav_packets_input_total)" = "$(metric_value "$WORK/s2.txt" tav_packets_input_total)" ]
}
wait_until 20 settled || fail "intake did not settle after the flood"
echo 8 > "$ROOT_a/net/tav/ctl_cmd"
for i in $(seq 1 8); do
  helper in_ns "$A" bash -c 'exec 3<>/dev/tcp/127.0.0.1/9464; sleep 30'
done
scraper() {
  local ok=0 deadline=$((SECONDS + 30))
  while [ "$ok" -lt 3 ] && [ "$SECONDS" -lt "$deadline" ]; do
    if in_ns "$A" curl -sf --max-time 10 -o "$WORK/c$1.txt" "$URL"; then
      grep -q '^tav_module_loaded 1$' "$WORK/c$1.txt" || { echo broken > "$WORK/c$1.ok"; return; }
      ok=$((ok + 1))
    else
      sleep 0.1
    fi
  done
  echo "$ok" > "$WORK/c$1.ok"
}
pids=()
for i in $(seq 1 40); do
  helper scraper "$i"
  pids+=("$HELPER_PID")
done
in_ns "$B" "$FRAME_TOOL" send eth0 valid > /dev/null
wait_until 5 report_has "$ROOT_a" "raw-sender" || fail "intake stopped while 48 connections were open"
for pid in "${pids[@]}"; do wait "$pid"; done
! grep -q broken "$WORK"/c*.ok || fail "a scrape answered with a page that is not whole"
answered=$(cat "$WORK"/c*.ok | awk '{ s += $1 } END { print s }')
starved=$(cat "$WORK"/c*.ok | awk '$1 == 0 { n++ } END { print n + 0 }')
echo "concurrent scrapes answered: $answered of 120; scrapers never answered: $starved of 40"
[ "$starved" -eq 0 ] || fail "$starved of 40 scrapers were never answered in 30 s"
scrape "$WORK/last.txt" || fail "no answer after the concurrent scrapers"
check_exposition "$WORK/last.txt"
has_series "$WORK/last.txt" "tav_interface_neighbours{interface=\"eth0\"} $(metric_value "$WORK/last.txt" tav_neighbours)" ||
  fail "interface and table disagree"
stop_daemon a
stop_daemon b
echo PASS
