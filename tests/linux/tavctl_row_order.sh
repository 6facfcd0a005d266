#!/usr/bin/env bash
# tavctl lists rows in the order an operator scans them: by interface in natural order
# (l2 before l10), then by device ID; the interfaces of status and stats likewise.
. "$(dirname "$0")/lib.sh"
. "$(dirname "$0")/tavctl_lib.sh"
require_root_and_fuse

make_namespace A
make_namespace B
# Made in an order that is neither, so that the daemon's own order is not the one wanted.
PORTS=(l10 l2 l102 l1 l3)
conf=("net.tav.tav_tlv_platform = Spine")
for port in "${PORTS[@]}"; do
  ip link add "$port" netns "$A" type veth peer name "p$port" netns "$B"
  ip -n "$A" link set "$port" up
  ip -n "$B" link set "p$port" up
  conf+=("net.tav.tav_int_enable = $port")
done
write_config "$WORK/a.conf" "${conf[@]}" "net.tav.tav_global_run = 1"
start_daemon a "$A" "$WORK/a.conf"
# Two neighbours on each port, the later device ID heard first.
for port in "${PORTS[@]}"; do
  in_ns "$B" "$FRAME_TOOL" send "p$port" valid-v2
  in_ns "$B" "$FRAME_TOOL" send "p$port" valid
done
listed() { [ "$(tavctl_at a --no-legend neighbours | wc -l)" -eq 10 ]; }
wait_until 3 listed || fail "not every neighbour listed: $(tavctl_at a neighbours)"

want=""
for port in l1 l2 l3 l10 l102; do want+="$port raw-sender;$port raw-sender-2;"; done
expect_eq "neighbours" "$(tavctl_at a --no-legend neighbours | cut -f1,2 | tr '\t\n' ' ;')" "$want"
expect_eq "status" "$(tavctl_at a status | sed -n '/^INTERFACE/,/^$/p' | awk '/^l/ { printf "%s ", $1 }')" \
  "l1 l2 l3 l10 l102 "
expect_eq "stats" "$(tavctl_at a --no-legend stats | sed -n '/^$/,$p' | awk '/^l/ { printf "%s ", $1 }')" \
  "l1 l2 l3 l10 l102 "
stop_daemon a
echo PASS
