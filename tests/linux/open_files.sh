#!/usr/bin/env bash
# Open files cost what their text costs: a user who opens a report of 250 large neighbours
# 1,500 times and reads a byte of each grows the daemon by no more than the bound on
# snapshot memory (32 MiB by default); the opens past it fail with EMFILE and a
# rate-limited log line, and the memory goes back once the files are closed. Opens of an
# unchanged text share one snapshot. Files already open, other files and the daemon carry
# on when the bound is reached.
. "$(dirname "$0")/lib.sh"
require_root_and_fuse
needs setpriv util-linux
# Freed blocks must really be freed: the sanitizer's quarantine would hold them.
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}quarantine_size_mb=0"
ulimit -n 4096

make_namespace A
make_namespace B
make_namespace C
join "$A" 192.0.2.1/24 "$B" ""
ip link add eth1 netns "$B" type veth peer name eth0 netns "$C"
ip -n "$B" link set eth1 up
ip -n "$C" link set eth0 up
conf=("net.tav.tav_tlv_platform = Holder" "net.tav.tav_hostname = holder" "net.tav.tav_timer = 5"
  "net.tav.tav_global_run = 1")
write_config "$WORK/a.conf" "${conf[@]}"
write_config "$WORK/c.conf" "${conf[@]}"
start_daemon a "$A" "$WORK/a.conf"
start_daemon c "$C" "$WORK/c.conf" --snapshot-memory 1
chmod 755 "$WORK"
mkdir -m 777 "$WORK/flags"
as_nobody() { setpriv --reuid=65534 --regid=65534 --clear-groups "$@"; }
neighbours() { report "$1" | grep -c '^Device ID: large-neighbour-' || true; }
has_neighbours() { [ "$(neighbours "$1")" -eq "$2" ]; }
rss_kib() { awk '/^VmRSS:/ {print $2}' "/proc/$1/status"; }
refusal_lines() { grep -c 'open of /proc/net/tav/cache_dump is refused' "$WORK/$1.log" || true; }

in_ns "$B" "$FRAME_TOOL" neighbours eth0 250
wait_until 10 has_neighbours "$ROOT_a" 250 || fail "a lists $(neighbours "$ROOT_a") of 250 neighbours"
report "$ROOT_a" > /dev/null
before=$(rss_kib "$PID_a")

# 1,500 opens as nobody, a byte read from each one that opens; all held until told.
holder() {
  as_nobody bash -c '
    opened=0 refused=0
    for i in $(seq 1500); do
      if { exec {fd}<"$1"; } 2> "$2/open.err"; then
        read -r -n 1 -u "$fd" c || exit 2
        opened=$((opened + 1))
      else
        grep -q "Too many open files" "$2/open.err" || exit 3
        refused=$((refused + 1))
      fi
    done
    echo "$opened $refused" > "$2/opened"
    until [ -e "$2/close" ]; do sleep 0.1; done' _ "$ROOT_a/net/tav/cache_dump" "$WORK/flags"
}
helper holder
holder_pid=$HELPER_PID
wait_until 240 test -s "$WORK/flags/opened" || fail "the 1,500 opens did not end"
during=$(rss_kib "$PID_a")
read -r opened refused < "$WORK/flags/opened"
touch "$WORK/flags/close"
wait "$holder_pid" || fail "an open failed otherwise than with EMFILE, or a read failed"
settled() { [ "$(rss_kib "$PID_a")" -le $((before + 4096)) ]; }
wait_until 10 settled || true
after=$(rss_kib "$PID_a")
echo "tavd RSS with 250 large neighbours: before ${before} KiB, with 1,500 opens ${during} KiB" \
  "(${opened} opened, ${refused} refused), after closing ${after} KiB"
[ "$opened" -ge 1 ] || fail "no open of cache_dump succeeded"
[ "$during" -le $((before + 49152)) ] || fail "the opens grew the daemon from ${before} to ${during} KiB"
[ "$after" -le $((before + 4096)) ] || fail "the daemon kept ${after} KiB after the files closed (${before} KiB before)"
if [ "$refused" -gt 0 ]; then
  lines=$(refusal_lines a)
  [ "$lines" -ge 1 ] && [ "$lines" -lt "$refused" ] || fail "$lines log lines for $refused refused opens"
fi
wait_until 5 report_has "$ROOT_a" "Device ID: large-neighbour-249" || fail "a's report is not readable again"

# Sharing: with one neighbour on c the text changes once a second at most, so 600 held
# opens (which would need more than c's 1 MiB each on its own) fit.
in_ns "$B" "$FRAME_TOOL" neighbours eth1 1
wait_until 10 has_neighbours "$ROOT_c" 1 || fail "c does not list its first neighbour"
D="$ROOT_c/net/tav/cache_dump"
held=()
for i in $(seq 600); do
  { exec {fd}<"$D"; } 2> "$WORK/open.err" || fail "open $i of an unchanged report: $(cat "$WORK/open.err")"
  held+=("$fd")
done
for fd in "${held[@]}"; do exec {fd}<&-; done

# The bound: each open holds one text more, as a neighbour is added before each, until one
# is refused. The ones held still read whole; other files still open. (Arrivals are
# counted in the short traffic report: a new open of cache_dump would need a snapshot.)
taken_in() { [ "$(counter "$ROOT_c" Input)" -eq "$1" ]; }
in_ns "$B" "$FRAME_TOOL" neighbours eth1 149 1
wait_until 10 has_neighbours "$ROOT_c" 150 || fail "c lists $(neighbours "$ROOT_c") of 150 neighbours"
held=()
refused=""
for n in $(seq 150 170); do
  if ! { exec {fd}<"$D"; } 2> "$WORK/open.err"; then
    refused=$n
    break
  fi
  held+=("$fd")
  in_ns "$B" "$FRAME_TOOL" neighbours eth1 1 "$n"
  wait_until 5 taken_in $((n + 1)) || fail "neighbour $n not taken in"
done
[ -n "$refused" ] || fail "no open was refused with 1 MiB of snapshots allowed"
grep -q "Too many open files" "$WORK/open.err" || fail "the refused open: $(cat "$WORK/open.err")"
[ "${#held[@]}" -ge 1 ] || fail "the first open was refused"
text_kib=$(( $(wc -c <&"${held[-1]}") / 1024 ))  # the longest held
[ $(( ${#held[@]} * text_kib )) -le 1024 ] || fail "${#held[@]} texts of ${text_kib} KiB held under a 1 MiB bound"
if cat "$D" > /dev/null 2>&1; then fail "a second open past the bound was taken"; fi
expect_eq "refusal log lines" "$(refusal_lines c)" 1
grep -q "Input: " "$ROOT_c/net/tav/traffic" || fail "the traffic report cannot be read"
expect_eq "neighbours in the first held open" "$(grep -c '^Device ID: large-neighbour-' <&"${held[0]}")" 150
for fd in "${held[@]}"; do exec {fd}<&-; done
wait_until 5 report_has "$ROOT_c" "Device ID: large-neighbour-$((refused - 1))-" ||
  fail "cache_dump not readable again after the held files were closed"
stop_daemon a
stop_daemon c
echo PASS
