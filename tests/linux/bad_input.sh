#!/usr/bin/env bash
# Bad setting texts, huge writes and malformed frames from a raw socket leave the daemon
# running, frames of a VLAN are not taken in on its parent interface, and the traffic
# counters count each kind of frame as it should.
. "$(dirname "$0")/lib.sh"
require_root_and_fuse

joined_pair 192.0.2.1/24 ""
good=("net.tav.tav_tlv_platform = Sturdy" "net.tav.tav_hostname = sturdy" "net.tav.tav_timer = 5"
  "net.tav.tav_hold_time = 180" "net.tav.tav_global_run = 1")
write_config "$WORK/a.conf" "${good[@]}"
start_daemon a "$A" "$WORK/a.conf"
S="$ROOT_a/sys/net/tav"
alive() { kill -0 "$PID_a" 2>/dev/null && cat "$ROOT_a/net/tav/traffic" > /dev/null; }

# Bad texts to every setting.
bad_texts=("" "abc" "-1" "0x" "99999999999999999999999" $'\x01\x02\x7f' "eth0 eth1 eth2"
  "=====" "InlinePort1/0/lan=eth0,,,,eth1=" "!!!!!!!!" "$(head -c 600 /dev/zero | tr '\0' 'q')")
for f in "$S"/*; do
  for text in "${bad_texts[@]}"; do
    printf '%s' "$text" > "$f" || fail "writing '$text' to $f failed"
  done
  alive || fail "daemon gone after bad texts to $f"
done
# Huge writes: a setting keeps what fits, the control file takes a few bytes at a time.
for f in tav_hostname tav_tlv_version tav_interfaces tav_tlv_platform tav_hold_time; do
  head -c 1048576 /dev/zero | tr '\0' '7' > "$S/$f" || fail "huge write to $f failed"
done
head -c 65536 /dev/zero | tr '\0' '5' > "$ROOT_a/net/tav/ctl_cmd" || fail "huge write to ctl_cmd failed"
alive || fail "daemon gone after huge writes"
[ "$(wc -c < "$S/tav_hostname")" -le 64 ] || fail "tav_hostname holds more than its buffer"

# Good settings again, debugging off, counters cleared.
for line in "${good[@]}"; do
  name=${line%% =*}
  echo "${line#*= }" > "$S/${name#net.tav.}"
done
for cmd in 1 3 5 7 9; do echo "$cmd" > "$ROOT_a/net/tav/ctl_cmd"; done

send() { in_ns "$B" "$FRAME_TOOL" send eth0 "$@" || fail "frame_tool send $*"; }
send valid 3
send valid-v2 2
send bad-checksum 4
send bad-version 2
send short-pdu 1
send zero-tlv 2
send long-tlv 2
send no-device-id 1
send not-snap 5
send length-beyond-frame 3
send vlan-tagged 2      # another interface's frame: never seen here
send priority-tagged 1  # VLAN 0 is this interface's own
counts() {
  [ "$(counter "$ROOT_a" Input)" = 6 ] && [ "$(counter "$ROOT_a" "Chksum error")" = 4 ] &&
    [ "$(counter "$ROOT_a" "Hdr syntax")" = 3 ] && [ "$(counter "$ROOT_a" "Invalid packet")" = 5 ]
}
wait_until 3 counts || fail "counters: $(cat "$ROOT_a/net/tav/traffic")"
grep -q "TAV version 1 advertisements Output: [0-9]*, Input: 4" "$ROOT_a/net/tav/traffic" ||
  fail "version 1 input: $(cat "$ROOT_a/net/tav/traffic")"
grep -q "TAV version 2 advertisements Output: [0-9]*, Input: 2" "$ROOT_a/net/tav/traffic" ||
  fail "version 2 input: $(cat "$ROOT_a/net/tav/traffic")"
report_has "$ROOT_a" "Device ID: raw-sender" || fail "the valid sender is not listed"
report_has "$ROOT_a" "Device ID: priority-sender" || fail "the priority-tagged sender is not listed"
report_lacks "$ROOT_a" "Device ID: tagged-sender" || fail "a VLAN's frame was taken in on eth0"
send tiny-tlv 2
sleep 0.3
alive || fail "daemon gone after the malformed frames"
stop_daemon a
echo PASS
