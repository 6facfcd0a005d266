#!/usr/bin/env bash
# More interfaces than any fixed room: tavctl finds each of 70 to disable and enable it,
# whichever end of the module's list it is at, and status lists them all.
. "$(dirname "$0")/lib.sh"
. "$(dirname "$0")/tavctl_lib.sh"
require_root_and_fuse

COUNT=70
make_namespace A
make_namespace B
for i in $(seq 1 "$COUNT"); do
  echo "link add eth$i type veth peer name p$i netns $B"
done | ip -n "$A" -batch -
write_config "$WORK/a.conf" "net.tav.tav_tlv_platform = Many"
start_daemon a "$A" "$WORK/a.conf"

listed() { tavctl_at a status --json | grep -o '"name":"eth[0-9]*"' | sort -u | wc -l; }
expect_eq "interfaces in the status" "$(listed)" "$COUNT"
for i in $(seq 1 "$COUNT"); do
  output_has "eth$i: " tavctl_at a disable "eth$i"
done
off=$(tavctl_at a status --json | grep -o '"name":"eth[0-9]*","advertised_name":"[^"]*","ifindex":[0-9]*,"state":"off"' | wc -l)
expect_eq "interfaces off after disabling each" "$off" "$COUNT"
# The first and the last registered, at either end of the list.
for name in eth1 eth35 "eth$COUNT"; do
  output_has "$name: off -> on" tavctl_at a enable "$name"
done
expect_fails 1 "no interface eth$((COUNT + 1)) known to tavd" tavctl_at a enable "eth$((COUNT + 1))"
stop_daemon a
echo PASS
