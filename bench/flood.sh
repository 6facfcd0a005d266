#!/usr/bin/env bash
# Figures of tavd on real interfaces (root; network namespaces only):
#   idle   - wakeups a minute and RSS with the protocol on, time until the files are there
#   flood  - one veth end floods the protocol's frames from several senders; on the other
#            end tavd and a minimal AF_PACKET receiver take the same flood; frames/second
#            each takes in, and how late tavd's timers start meanwhile.
# Usage: flood.sh TAVD FRAME_TOOL [SENDERS=4] [FLOOD_SECONDS=10] [IDLE_SECONDS=60]
# RECEIVE_THREADS (environment, default 2) is tavd's --receive-threads.
set -euo pipefail
TAVD=$1
FRAME_TOOL=$2
SENDERS=${3:-4}
FLOOD_SECONDS=${4:-10}
IDLE_SECONDS=${5:-60}
[ "$(id -u)" -eq 0 ] || { echo "flood: needs root" >&2; exit 1; }

TAG="tavbench$$"
NS_A=${TAG}a
NS_B=${TAG}b
WORK=$(mktemp -d /tmp/tav-flood.XXXXXX)
PID=""
COUNTER=""
# Our own processes only, and only while they run: tavd gets SIGTERM, then SIGKILL.
cleanup() {
  local running
  running=" $(jobs -p | tr '\n' ' ') "
  if [ -n "$COUNTER" ] && [[ $running == *" $COUNTER "* ]]; then
    kill -KILL "$COUNTER" 2>/dev/null || true
  fi
  if [ -n "$PID" ] && [[ $running == *" $PID "* ]]; then stop_tavd || true; fi
  grep -q " $WORK/root fuse" /proc/mounts && umount -l "$WORK/root" || true
  ip netns del "$NS_A" 2>/dev/null || true
  ip netns del "$NS_B" 2>/dev/null || true
  rm -rf "$WORK"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

ip netns add "$NS_A"
ip netns add "$NS_B"
ip link add eth0 netns "$NS_A" type veth peer name eth0 netns "$NS_B"
ip -n "$NS_A" addr add 192.0.2.1/24 dev eth0
ip -n "$NS_B" addr add 192.0.2.2/24 dev eth0
ip -n "$NS_A" link set eth0 up
ip -n "$NS_B" link set eth0 up
mkdir -p "$WORK/root"

now_ns() { date +%s%N; }
# start_tavd INTERVAL: tavd in B with the protocol on; sets PID and READY_MS.
start_tavd() {
  printf '%s\n' "net.tav.tav_tlv_platform = Bench" "net.tav.tav_hostname = bench" \
    "net.tav.tav_timer = $1" "net.tav.tav_global_run = 1" > "$WORK/tavd.conf"
  local t0
  t0=$(now_ns)
  nsenter --net="/run/netns/$NS_B" "$TAVD" --root "$WORK/root" --config "$WORK/tavd.conf" \
    --receive-threads "${RECEIVE_THREADS:-2}" \
    > "$WORK/tavd.log" 2>&1 &
  PID=$!
  local deadline=$(( t0 + 10000000000 ))
  until [ -e "$WORK/root/net/tav/traffic" ]; do
    kill -0 "$PID" 2>/dev/null || { cat "$WORK/tavd.log" >&2; echo "flood: tavd ended" >&2; exit 1; }
    [ "$(now_ns)" -lt "$deadline" ] || { echo "flood: no files after 10 s" >&2; exit 1; }
    sleep 0.001
  done
  READY_MS=$(( ($(now_ns) - t0) / 1000000 ))
}
# SIGTERM; SIGKILL if it has not ended 10 s later.
stop_tavd() {
  kill -TERM "$PID" 2>/dev/null || true
  for _ in $(seq 1 100); do kill -0 "$PID" 2>/dev/null || break; sleep 0.1; done
  kill -KILL "$PID" 2>/dev/null || true
  wait "$PID" || true
  PID=""
}
wakeups() {
  local total=0 t v n
  for t in /proc/"$PID"/task/*; do
    v=$(sed -n 's/^voluntary_ctxt_switches:\s*//p' "$t/status")
    n=$(sed -n 's/^nonvoluntary_ctxt_switches:\s*//p' "$t/status")
    total=$(( total + v + n ))
  done
  echo "$total"
}
input_count() { sed -n 's/.*Total packets Output: [0-9]*, Input: \([0-9]*\).*/\1/p' "$WORK/root/net/tav/traffic"; }

echo "== idle: protocol on, default interval (60 s), ${IDLE_SECONDS} s"
start_tavd 60
echo "files ready after launch: ${READY_MS} ms (includes process start and mount)"
sleep 2
w0=$(wakeups)
sleep "$IDLE_SECONDS"
w1=$(wakeups)
echo "wakeups (context switches of all threads): $(( (w1 - w0) * 60 / IDLE_SECONDS )) a minute"
echo "RSS: $(sed -n 's/^VmRSS:\s*//p' /proc/"$PID"/status)"
echo "threads: $(ls /proc/"$PID"/task | wc -l)"
stop_tavd

echo "== flood: $SENDERS senders, ${FLOOD_SECONDS} s, advertisement interval 1 s, ${RECEIVE_THREADS:-2} receive threads"
start_tavd 1
sleep 1.5
kill -USR1 "$PID"  # new period for the timer lateness peak
sleep 0.2
before=$(input_count)
# nsenter execs the tool, so COUNTER is the receiver itself.
nsenter --net="/run/netns/$NS_B" "$FRAME_TOOL" count eth0 $(( FLOOD_SECONDS + 1 )) > "$WORK/minimal.out" &
COUNTER=$!
sleep 0.3
sent=$(nsenter --net="/run/netns/$NS_A" "$FRAME_TOOL" flood eth0 "$SENDERS" "$FLOOD_SECONDS")
wait "$COUNTER"
COUNTER=""
sleep 0.2
after=$(input_count)
kill -USR1 "$PID"
sleep 0.2
minimal=$(cat "$WORK/minimal.out")
taken=$(( after - before ))
echo "sent:             $sent frames ($(( sent / FLOOD_SECONDS )) /s)"
echo "minimal receiver: $minimal frames ($(( minimal / FLOOD_SECONDS )) /s)"
echo "tavd (Input):     $taken frames ($(( taken / FLOOD_SECONDS )) /s), $(( taken * 100 / (minimal > 0 ? minimal : 1) ))% of the minimal receiver"
echo "tavd host figures during the flood:"
grep '^tavd: frames' "$WORK/tavd.log" | tail -n 1
grep -q "Device ID: flood-0" "$WORK/root/net/tav/cache_dump" || echo "warning: flood-0 not listed"
stop_tavd
