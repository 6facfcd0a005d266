#!/usr/bin/env bash
# With the shipped timing (interval 60 s, hold time 180 s), a peer follows at once: a link
# that comes back up and a new link are heard within 1.5 s (a few advertisements 1 s apart
# when an interface starts being advertised), and a stopped daemon's entries go at once
# (its last word has a hold time of 0), not after the hold time. Hold
# times a peer cannot keep are refused by the files, by tavctl and by the settings file.
. "$(dirname "$0")/lib.sh"
. "$(dirname "$0")/tavctl_lib.sh"
require_root_and_fuse

HEARD_WITHIN_MS=1500
GONE_WITHIN_MS=1000

joined_pair 192.0.2.1/24 192.0.2.2/24
write_config "$WORK/a.conf" "net.tav.tav_tlv_platform = Node" "net.tav.tav_hostname = node-a" \
  "net.tav.tav_global_run = 1"
write_config "$WORK/b.conf" "net.tav.tav_tlv_platform = Node" "net.tav.tav_hostname = node-b" \
  "net.tav.tav_global_run = 1"
start_daemon a "$A" "$WORK/a.conf"
start_daemon b "$B" "$WORK/b.conf"
wait_until 5 report_has "$ROOT_a" "Device ID: node-b" || fail "a does not list b at start"
wait_until 5 report_has "$ROOT_b" "Device ID: node-a" || fail "b does not list a at start"
expect_eq "the shipped interval" "$(tavctl_at a get timer)" 60
expect_eq "the shipped hold time" "$(tavctl_at a get hold_time)" 180

now_ms() { echo $(( $(date +%s%N) / 1000000 )); }
lists() { report_has "$1" "Interface: $2,  Port ID (outgoing port): $3" && report_has "$1" "Device ID: $4"; }

# Each case acts, then sets HEARD (the names of the waits) for the loop to time.
# The kernel reports a carrier change of a veth at most once a second, so the link stays
# down a while, as an unplugged cable does, after the start's fast advertisements.
case_link_up() {
  sleep 3
  ip -n "$A" link set eth0 down
  wait_until 2 report_lacks "$ROOT_a" "Device ID: node-b" || fail "a still lists b with its link down"
  echo 8 > "$ROOT_b/net/tav/ctl_cmd"  # b must hear a anew
  sleep 1.5
  START=$(now_ms)
  ip -n "$A" link set eth0 up
}
# a's own link up: b hears a's fast start; the carrier back on b's side: a hears b's.
wait_link_up_b_hears_a() { lists "$ROOT_b" eth0 eth0 node-a; }
wait_link_up_a_hears_b() { lists "$ROOT_a" eth0 eth0 node-b; }

case_new_interface() {
  ip link add eth1 netns "$A" type veth peer name eth1 netns "$B"
  START=$(now_ms)
  ip -n "$A" link set eth1 up
  ip -n "$B" link set eth1 up
}
wait_new_interface_b_hears_a() { lists "$ROOT_b" eth1 eth1 node-a; }
wait_new_interface_a_hears_b() { lists "$ROOT_a" eth1 eth1 node-b; }

case_stop() {
  START=$(now_ms)
  stop_daemon a
}
wait_stop_b_forgets_a() { report_lacks "$ROOT_b" "Device ID: node-a"; }

# case|wait|bound in ms
last_case=""
while IFS='|' read -r name wait bound; do
  [ "$name" = "$last_case" ] || "case_$name"
  last_case=$name
  wait_until $(( bound / 1000 + 2 )) "wait_$wait" || fail "$wait: not within $(( bound / 1000 + 2 )) s"
  took=$(( $(now_ms) - START ))
  echo "$wait: ${took} ms (bound ${bound} ms)"
  [ "$took" -le "$bound" ] || fail "$wait took ${took} ms, more than ${bound} ms"
done <<EOF_CASES
link_up|link_up_b_hears_a|$HEARD_WITHIN_MS
link_up|link_up_a_hears_b|$HEARD_WITHIN_MS
new_interface|new_interface_b_hears_a|$HEARD_WITHIN_MS
new_interface|new_interface_a_hears_b|$HEARD_WITHIN_MS
stop|stop_b_forgets_a|$GONE_WITHIN_MS
EOF_CASES
grep -q "tavd: serving $ROOT_a; control socket $ROOT_a.sock (changes: $ROOT_a.admin.sock); metrics off; 3 settings applied from $WORK/a.conf" \
  "$WORK/a.log" || fail "no start line"
grep -q "tavd: SIGTERM: module stopped, 2 last advertisements with hold time 0 sent, $ROOT_a unmounted" \
  "$WORK/a.log" || fail "no stop line"

# A control write that holds no command number is refused, and runs nothing.
for text in help "" "-1"; do
  if echo "$text" > "$ROOT_b/net/tav/ctl_cmd" 2> "$WORK/err"; then fail "'$text' taken by ctl_cmd"; fi
  grep -q "Invalid argument" "$WORK/err" || fail "'$text' refused with: $(cat "$WORK/err")"
done
[[ $(tavctl_at b status --json) == *'"pkt":false'* ]] || fail "a refused control write switched packet debugging on"
! grep -h "rtnl mutex" "$WORK/a.log" "$WORK/b.log" || fail "a register event logged as an error"

# Hold times: the file keeps the old value with a line why, or warns; tavctl says the same.
hold_file="$ROOT_b/sys/net/tav/tav_hold_time"
logged_since() { grep -qF -- "$2" <(tail -n +"$1" "$WORK/b.log"); }
while IFS='|' read -r value kept line; do
  log_lines=$(wc -l < "$WORK/b.log")
  echo "$value" > "$hold_file"
  [ -z "$line" ] || wait_until 2 logged_since "$((log_lines + 1))" "$line" || fail "no line for '$value': $line"
  expect_eq "the hold time after '$value'" "$(tavctl_at b get hold_time)" "$kept"
done <<EOF_CASES
abc|180|<4>TAV: tav_hold_time "abc" refused (not a number); the hold time stays 180 sec
0|180|<4>TAV: tav_hold_time "0" refused (below 1 second); the hold time stays 180 sec
300|180|<4>TAV: tav_hold_time "300" refused (above 255 seconds); the hold time stays 180 sec
60|60|<4>TAV: tav_hold_time 60 sec is not above the interval of 60 sec
120|120|
EOF_CASES
expect_fails 1 '"300" refused by the module (above 255 seconds): a hold time is 1 to 255 seconds; it stays 120' \
  tavctl_at b set hold_time 300
expect_fails 0 "is not below the hold time (60 s)" tavctl_at b set hold_time 60

# The settings file: at start and on reload, with the line of the value.
write_config "$WORK/bad.conf" "net.tav.tav_tlv_platform = Node" "net.tav.tav_hold_time = 300"
status=0
in_ns "$A" "$TAVD" --root "$WORK/never" --config "$WORK/bad.conf" > "$WORK/bad.out" 2>&1 || status=$?
expect_eq "the exit status with a bad hold time" "$status" 1
grep -qF "bad.conf:2: net.tav.tav_hold_time \"300\" refused (above 255 seconds)" "$WORK/bad.out" ||
  fail "no line for the bad hold time: $(cat "$WORK/bad.out")"
write_config "$WORK/b.conf" "net.tav.tav_tlv_platform = Node" "net.tav.tav_hostname = $(printf 'h%.0s' {1..64})"
kill -HUP "$PID_b"
wait_until 2 grep -qF "b.conf:2: net.tav.tav_hostname: a value of 64 bytes is too long; the setting holds at most 63; no setting changed" "$WORK/b.log" ||
  fail "no reload line for the long host name"
expect_eq "the host name after the refused reload" "$(tavctl_at b get hostname)" "node-b"
stop_daemon b
echo PASS
