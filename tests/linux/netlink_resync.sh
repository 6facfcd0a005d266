#!/usr/bin/env bash
# Interface records match the kernel after lost rtnetlink events. The daemon is paused
# until its event queue overflows; meanwhile its link is renamed and a link moved in from
# another namespace (with a lower index) takes the old name, two links swap names, links
# are deleted, moved out and added by the dozen. Once resumed it reads the links again:
# its records are exactly what `ip` shows, and the link that took the old name
# advertises.
. "$(dirname "$0")/lib.sh"
require_root_and_fuse

make_namespace A
make_namespace B
make_namespace C  # where the far ends of A's extra links live
ip link add ethq index 40 netns "$A" type veth peer name ethx netns "$B"
ip -n "$A" addr add 192.0.2.1/24 dev ethq
ip -n "$B" addr add 192.0.2.2/24 dev ethx
for pair in "swapa 20" "swapb 21" "gone 22" "leaving 23" "churner 24"; do
  set -- $pair
  ip link add "$1" index "$2" netns "$A" type veth peer name "far$2" netns "$C"
done
ip -n "$A" addr add 198.51.100.20/24 dev swapa
for dev in ethq swapa swapb gone leaving churner; do ip -n "$A" link set "$dev" up; done
ip -n "$B" link set ethx up
common=("net.tav.tav_timer = 1" "net.tav.tav_global_run = 1")
write_config "$WORK/a.conf" "net.tav.tav_tlv_platform = Moved" "net.tav.tav_hostname = moved" "${common[@]}"
write_config "$WORK/b.conf" "net.tav.tav_tlv_platform = Peer" "net.tav.tav_hostname = peer" "${common[@]}"
start_daemon a "$A" "$WORK/a.conf"
start_daemon b "$B" "$WORK/b.conf"
# Links registered at start hear once the protocol is switched on, without a word in the log.
wait_until 5 report_has "$ROOT_b" "Port ID (outgoing port): ethq" || fail "b does not list a on ethq"

# Paused, the daemon's event queue overflows; then the changes it will not hear of.
kill -STOP "$PID_a"
for i in $(seq 6000); do echo "link set dev churner mtu $((1280 + i % 200))"; done > "$WORK/churn.batch"
ip -n "$A" -batch "$WORK/churn.batch"
ip -n "$A" link set ethq down
ip -n "$A" link set ethq name ethr
ip -n "$A" link set ethr up
ip link add tmpq index 7 netns "$C" type veth peer name ethy netns "$B"
ip -n "$C" link set tmpq netns "$A"
ip -n "$A" link set tmpq name ethq
ip -n "$A" addr add 192.0.2.7/24 dev ethq
ip -n "$A" link set ethq up
ip -n "$B" addr add 192.0.2.8/24 dev ethy
ip -n "$B" link set ethy up
ip -n "$A" link set swapa down
ip -n "$A" link set swapb down
ip -n "$A" link set swapa name swapt
ip -n "$A" link set swapb name swapa
ip -n "$A" link set swapt name swapb
ip -n "$A" link set swapb up
ip -n "$A" link del gone
ip -n "$A" link set leaving netns "$C"
for i in $(seq 30); do
  ip link add "many$i" netns "$A" type veth peer name "farmany$i" netns "$C"
  ip -n "$A" addr add "203.0.113.$i/32" dev "many$i"
done
kill -CONT "$PID_a"

# The host's records, from the last SIGUSR1 listing, and the kernel's, in the same form.
records() {
  awk '/netlink resyncs/ {n = 0; delete lines} /^tavd: interface / {lines[n++] = $0}
       END {for (i = 0; i < n; i++) print lines[i]}' "$WORK/a.log" | sed 's/^tavd: interface //'
}
kernel_links() {
  ip -n "$A" -o link | while read -r index name flags rest; do
    index=${index%:}
    name=${name%:}
    name=${name%@*}
    state=down
    [[ $flags == *,UP,* || $flags == *\<UP,* || $flags == *,UP\>* ]] && state=up
    mtu=$(awk '{print $2}' <<< "$rest")  # "mtu N qdisc ..."
    addresses=$(ip -n "$A" -o -4 addr show dev "$name" | awk '{printf " %s", $4}')
    echo "$index $name $state mtu $mtu$addresses"
  done
}
listing_matches() {
  kill -USR1 "$PID_a"
  sleep 0.2
  grep -q "netlink resyncs [1-9]" "$WORK/a.log" && [ "$(records)" = "$(kernel_links)" ]
}
wait_until 10 listing_matches ||
  fail "records after the resync:"$'\n'"$(records)"$'\n'"ip link:"$'\n'"$(kernel_links)"
expect_eq "records of the name ethq" "$(records | grep -c ' ethq ')" 1
expect_eq "the index of ethq" "$(records | awk '$2 == "ethq" {print $1}')" 7

# The link that took the name is a link of the module's, registered by the resync: it
# advertises, and it and ethy hear, without being switched on by name and without an error.
wait_until 5 report_has "$ROOT_b" "Interface: ethy,  Port ID (outgoing port): ethq" ||
  fail "the new ethq does not advertise: $(report "$ROOT_b")"
wait_until 5 report_has "$ROOT_a" "Interface: ethq,  Port ID (outgoing port): ethy" ||
  fail "the new ethq does not hear ethy: $(report "$ROOT_a")"
! grep -h "rtnl mutex" "$WORK/a.log" "$WORK/b.log" || fail "a register event logged as an error"
kill -0 "$PID_a" || fail "a died"
stop_daemon a
stop_daemon b
echo PASS
