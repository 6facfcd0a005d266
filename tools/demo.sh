#!/usr/bin/env bash
# The main job: two network namespaces joined by a veth pair (each end named eth0), a tavd
# in each; waits until each lists the other, prints both reports and the traffic counters,
# and removes everything it made, also when interrupted.
set -euo pipefail
cd "$(dirname "$0")/.."
[ "$(id -u)" -eq 0 ] || { echo "demo: run as root (namespaces, raw sockets, FUSE)" >&2; exit 1; }
. tools/deps.sh
tav_ensure_packages

echo "== building tavd (release)"
cmake --preset release > /dev/null
cmake --build build/release --target tavd
TAVD=$PWD/build/release/apps/tavd/tavd
# Started as root, tavd parses as its system user, which the package makes.
id tav > /dev/null 2>&1 ||
  useradd --system --no-create-home --home-dir /nonexistent --shell /usr/sbin/nologin tav

# Names of this run only: another demo or test running meanwhile keeps its own.
NS_A=tav-demo-$$-a
NS_B=tav-demo-$$-b
WORK=$(mktemp -d /tmp/tav-demo.XXXXXX)
PIDS=()
NAMESPACES=()
# Stops the daemons that still run (SIGTERM, then SIGKILL after 10 s), then removes the
# mounts, namespaces and files of this run.
cleanup() {
  local pid running ns dir
  running=" $(jobs -p | tr '\n' ' ') "
  for pid in "${PIDS[@]:-}"; do
    [ -n "$pid" ] && [[ $running == *" $pid "* ]] && kill -TERM "$pid" 2>/dev/null || true
  done
  for pid in "${PIDS[@]:-}"; do
    [ -n "$pid" ] && [[ $running == *" $pid "* ]] || continue
    for _ in $(seq 1 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    kill -KILL "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  for dir in "$WORK/a" "$WORK/b"; do
    grep -q " $dir fuse" /proc/mounts && umount -l "$dir" 2>/dev/null || true
  done
  for ns in "${NAMESPACES[@]:-}"; do [ -n "$ns" ] && ip netns del "$ns" 2>/dev/null || true; done
  rm -rf "$WORK"
}
trap cleanup EXIT
trap 'echo "demo: interrupted"; exit 130' INT TERM

for ns in "$NS_A" "$NS_B"; do
  ip netns add "$ns"
  NAMESPACES+=("$ns")
  ip -n "$ns" link set lo up
done
ip link add eth0 netns "$NS_A" type veth peer name eth0 netns "$NS_B"
ip -n "$NS_A" addr add 192.0.2.1/24 dev eth0
ip -n "$NS_B" addr add 192.0.2.2/24 dev eth0
ip -n "$NS_A" link set eth0 up
ip -n "$NS_B" link set eth0 up

start() {
  local name=$1 ns=$2
  mkdir -p "$WORK/$name"
  cat > "$WORK/$name.conf" <<CONF
net.tav.tav_tlv_platform = TAV demo $name
net.tav.tav_hostname = demo-$name
net.tav.tav_timer = 5
net.tav.tav_global_run = 1
CONF
  # Only the network namespace is entered, so the FUSE mount is visible here.
  nsenter --net="/run/netns/$ns" "$TAVD" --root "$WORK/$name" --config "$WORK/$name.conf" \
    > "$WORK/$name.log" 2>&1 &
  PIDS+=($!)
}
echo "== starting tavd in $NS_A (192.0.2.1) and $NS_B (192.0.2.2)"
start a "$NS_A"
start b "$NS_B"

lists() { grep -q "Device ID: $2" "$WORK/$1/net/tav/cache_dump" 2>/dev/null; }
for _ in $(seq 1 300); do
  lists a demo-b && lists b demo-a && break
  sleep 0.1
done
if ! lists a demo-b || ! lists b demo-a; then
  echo "demo: the daemons did not list each other" >&2
  cat "$WORK/a.log" "$WORK/b.log" >&2
  exit 1
fi

for name in a b; do
  echo
  echo "== $name: cat net/tav/cache_dump"
  cat "$WORK/$name/net/tav/cache_dump"
  echo "== $name: cat net/tav/traffic"
  cat "$WORK/$name/net/tav/traffic"
done
echo
echo "== done: each daemon lists the other"
