#!/usr/bin/env bash
# tavd against minimal references of its own, in one run on one veth pair (root; network
# namespaces only), printed as one table: measure, tavd, reference, ratio.
#   receive  4 senders pinned to CPUs of their own flood B's end; tavd (pinned to 2 CPUs),
#            a minimal TPACKET_V3 ring receiver and a minimal recvmmsg receiver take the
#            same frames at the same time; frames/s, frames lost, CPU time per frame, how
#            late tavd's advertisement timer starts meanwhile; 1, 2 and 4 receive threads;
#            4 neighbours from 10,000 source addresses against the same from 4.
#   reads    256 neighbours listed; open/read/close of each report against a minimal FUSE
#            server serving the same bytes, and against a copy on tmpfs
#   idle     tavd with a peer: RSS, PSS, wakeups a minute, against the ring receiver idle
#   stop     SIGTERM until the process has ended and its files are unmounted
#   intake   the simulated refresh of a known neighbour against the checksum alone
# Each flood and stop figure is the median of RUNS runs.
# Usage: bench/daemon_bench.sh [BUILD_DIR=build/release]
# Environment: FLOOD_SECONDS (5), RUNS (3), IDLE_SECONDS (60), READS (200).
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${1:-build/release}
FLOOD_SECONDS=${FLOOD_SECONDS:-5}
RUNS=${RUNS:-3}
IDLE_SECONDS=${IDLE_SECONDS:-60}
READS=${READS:-200}
[ "$(id -u)" -eq 0 ] || { echo "daemon_bench: needs root" >&2; exit 1; }
if [ ! -d "$BUILD" ]; then cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTAV_BENCH=ON >/dev/null; fi
cmake --build "$BUILD" --target tavd flood_sender ring_receiver fuse_reference read_timer rcv_bench >/dev/null
TAVD=$BUILD/apps/tavd/tavd
TOOLS=$BUILD/bench

TAG="tavdb$$"
NS_A=${TAG}a
NS_B=${TAG}b
WORK=$(mktemp -d /tmp/tav-daemon-bench.XXXXXX)
SHM=$(mktemp -d /dev/shm/tav-daemon-bench.XXXXXX)
OURS=()  # background processes of ours, stopped at the end if still running
cleanup() {
  local running pid m
  running=" $(jobs -p | tr '\n' ' ') "
  for pid in "${OURS[@]:-}"; do
    [ -n "$pid" ] && [[ $running == *" $pid "* ]] && kill -KILL "$pid" 2>/dev/null || true
  done
  for pid in "${OURS[@]:-}"; do
    [ -n "$pid" ] && [[ $running == *" $pid "* ]] && wait "$pid" 2>/dev/null || true
  done
  for m in "$WORK/a" "$WORK/b" "$WORK/ref"; do
    grep -q " $m fuse" /proc/mounts && umount -l "$m" || true
  done
  ip netns del "$NS_A" 2>/dev/null || true
  ip netns del "$NS_B" 2>/dev/null || true
  rm -rf "$WORK" "$SHM"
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
mkdir -p "$WORK/a" "$WORK/b" "$WORK/ref"

# nsenter execs the command, so $! of one started in the background is the command; a
# shell function started so would be a subshell of its own.
# CPUs: tavd on the first two (a 2-core appliance), the references on the next two, the
# senders on the four after those.
CPUS=$(nproc)
cpu() { echo $(( $1 % CPUS )); }
TAVD_CPUS="$(cpu 0),$(cpu 1)"
now_ns() { date +%s%N; }
ms_since() { awk -v t0="$1" -v t1="$(now_ns)" 'BEGIN { printf "%.1f\n", (t1 - t0) / 1e6 }'; }
in_a() { nsenter --net="/run/netns/$NS_A" "$@"; }
median() { sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

# start_tavd NAME NS INTERVAL [ARGS...]: tavd with the protocol on, files at $WORK/NAME;
# sets PID. nsenter execs tavd, so $! is the daemon itself.
start_tavd() {
  local name=$1 ns=$2 interval=$3
  shift 3
  printf '%s\n' "net.tav.tav_tlv_platform = Bench" "net.tav.tav_hostname = bench-$name" \
    "net.tav.tav_timer = $interval" "net.tav.tav_global_run = 1" > "$WORK/$name.conf"
  taskset -c "$TAVD_CPUS" nsenter --net="/run/netns/$ns" "$TAVD" --root "$WORK/$name" \
    --config "$WORK/$name.conf" "$@" > "$WORK/$name.log" 2>&1 &
  PID=$!
  OURS+=("$PID")
  local deadline=$(( $(now_ns) + 10000000000 ))
  until [ -e "$WORK/$name/net/tav/traffic" ]; do
    kill -0 "$PID" 2>/dev/null || { cat "$WORK/$name.log" >&2; echo "daemon_bench: tavd ended" >&2; exit 1; }
    [ "$(now_ns)" -lt "$deadline" ] || { echo "daemon_bench: no files after 10 s" >&2; exit 1; }
    sleep 0.01
  done
}
# stop_tavd NAME: SIGTERM; prints the milliseconds until it has ended and its files are gone.
stop_tavd() {
  local t0 status=0
  t0=$(now_ns)
  kill -TERM "$PID"
  wait "$PID" || status=$?
  while mountpoint -q "$WORK/$1"; do sleep 0.001; done
  ms_since "$t0"
  [ "$status" -eq 0 ] || echo "daemon_bench: tavd exit status $status" >&2
}
# figures NAME: the host figures tavd prints on SIGUSR1 (and starts a new peak period).
figures() {
  local before
  before=$(grep -c '^tavd: frames' "$WORK/$1.log" || true)
  kill -USR1 "$PID"
  while [ "$(grep -c '^tavd: frames' "$WORK/$1.log" || true)" -le "$before" ]; do sleep 0.01; done
  grep '^tavd: frames' "$WORK/$1.log" | tail -n 1
}
field() { sed -n "s/.*$1 \([0-9]*\).*/\1/p"; }
cpu_ns_of() { awk -v tick="$(getconf CLK_TCK)" '{ printf "%.0f\n", ($14 + $15) * 1e9 / tick }' "/proc/$1/stat"; }

# flood THREADS SOURCES: one run; appends "tavd_fps ring_fps mmsg_fps tavd_lost% ring_lost%
# tavd_ns ring_ns mmsg_ns late_ms" to $WORK/flood-THREADS-SOURCES.
flood() {
  local threads=$1 sources=$2 span ring_pid mmsg_pid sent before after c0 c1 late
  start_tavd b "$NS_B" 1 --receive-threads "$threads"
  sleep 1
  span=$(awk -v s="$FLOOD_SECONDS" 'BEGIN { print s + 1 }')
  taskset -c "$(cpu 2)" nsenter --net="/run/netns/$NS_B" "$TOOLS/ring_receiver" ring eth0 "$span" > "$WORK/ring.out" &
  ring_pid=$!
  OURS+=("$ring_pid")
  taskset -c "$(cpu 3)" nsenter --net="/run/netns/$NS_B" "$TOOLS/ring_receiver" recvmmsg eth0 "$span" > "$WORK/mmsg.out" &
  mmsg_pid=$!
  OURS+=("$mmsg_pid")
  sleep 0.3
  before=$(figures b | field "frames received")
  c0=$(cpu_ns_of "$PID")
  sent=$(in_a "$TOOLS/flood_sender" eth0 "$FLOOD_SECONDS" 4 "$sources" "$(cpu 4)")
  c1=$(cpu_ns_of "$PID")
  after=$(figures b)
  wait "$ring_pid" "$mmsg_pid"
  late=$(echo "$after" | field "latest start")
  after=$(echo "$after" | field "frames received")
  read -r ring ring_cpu < "$WORK/ring.out"
  read -r mmsg mmsg_cpu < "$WORK/mmsg.out"
  local taken=$(( after - before ))
  awk -v t="$taken" -v r="$ring" -v m="$mmsg" -v s="$sent" -v d="$FLOOD_SECONDS" -v tc=$(( c1 - c0 )) \
      -v rc="$ring_cpu" -v mc="$mmsg_cpu" -v late="$late" 'BEGIN {
    printf "%.0f %.0f %.0f %.2f %.2f %.1f %.1f %.1f %.2f\n", t / d, r / d, m / d, 100 * (s - t) / s,
      100 * (s - r) / s, tc / t, rc / r, mc / m, late / 1000 }' >> "$WORK/flood-$threads-$sources"
  stop_tavd b > /dev/null
}
# column FILE N: the median of the Nth figure of a flood's runs.
column() { awk -v n="$2" '{ print $n }' "$1" | median; }

for _ in $(seq 1 "$RUNS"); do
  for threads in 2 1 4; do flood "$threads" 1; done
  flood 2 2500
done

# Reports of 256 neighbours, read through tavd, through the minimal FUSE server and on tmpfs.
start_tavd b "$NS_B" 60
in_a "$TOOLS/flood_sender" eth0 0 256 1 0 > /dev/null
sleep 0.5
[ "$(grep -c '^Device ID: ' "$WORK/b/net/tav/cache_dump")" -eq 256 ] || echo "daemon_bench: not 256 neighbours listed" >&2
for f in cache_dump cache_dump_mib traffic; do cat "$WORK/b/net/tav/$f" > "$SHM/$f"; done
"$TOOLS/fuse_reference" "$WORK/ref" "$SHM/cache_dump" "$SHM/cache_dump_mib" "$SHM/traffic" &
OURS+=("$!")
until [ -e "$WORK/ref/traffic" ]; do sleep 0.01; done
declare -A READ_US READ_BYTES
for f in cache_dump cache_dump_mib traffic; do
  for where in tavd fuse tmpfs; do
    case $where in
      tavd) path=$WORK/b/net/tav/$f ;;
      fuse) path=$WORK/ref/$f ;;
      tmpfs) path=$SHM/$f ;;
    esac
    read -r us bytes < <("$TOOLS/read_timer" "$path" "$READS")
    READ_US[$f-$where]=$us
    READ_BYTES[$f-$where]=$bytes
  done
done
umount "$WORK/ref"
stop_tavd b > /dev/null

# Idle with a peer: B lists A, both at the default interval.
start_tavd a "$NS_A" 60
A_PID=$PID
start_tavd b "$NS_B" 60
until grep -q 'bench-a' "$WORK/b/net/tav/cache_dump"; do sleep 0.1; done
wakeups() {
  local total=0 t
  for t in /proc/"$1"/task/*; do
    total=$(( total + $(awk '/^(non)?voluntary_ctxt_switches/ { s += $2 } END { print s }' "$t/status") ))
  done
  echo "$total"
}
memory() { awk -v k="$2" '$1 == k":" { print $2 }' "/proc/$1/smaps_rollup"; }
nsenter --net="/run/netns/$NS_B" "$TOOLS/ring_receiver" idle eth0 "${RING_KIB:-256}" &
REF_PID=$!
OURS+=("$REF_PID")
sleep 2
w0=$(wakeups "$PID")
r0=$(wakeups "$REF_PID")
sleep "$IDLE_SECONDS"
w1=$(wakeups "$PID")
r1=$(wakeups "$REF_PID")
TAVD_RSS=$(memory "$PID" Rss)
TAVD_PSS=$(memory "$PID" Pss)
REF_RSS=$(memory "$REF_PID" Rss)
REF_PSS=$(memory "$REF_PID" Pss)
TAVD_WAKEUPS=$(( (w1 - w0) * 60 / IDLE_SECONDS ))
REF_WAKEUPS=$(( (r1 - r0) * 60 / IDLE_SECONDS ))
grep -q 'bench-a' "$WORK/b/net/tav/cache_dump" || echo "daemon_bench: the peer is no longer listed" >&2
grep ' kB$' /proc/"$PID"/smaps_rollup > "$WORK/idle-smaps"

# Stop: tavd after the idle period, then fresh ones; the reference is the ring receiver.
stop_tavd b > "$WORK/stop-tavd"
t0=$(now_ns)
kill -TERM "$REF_PID"
wait "$REF_PID" || true
ms_since "$t0" > "$WORK/stop-ref"
for _ in $(seq 2 "$RUNS"); do
  start_tavd b "$NS_B" 60
  sleep 0.5
  stop_tavd b >> "$WORK/stop-tavd"
  nsenter --net="/run/netns/$NS_B" "$TOOLS/ring_receiver" idle eth0 "${RING_KIB:-256}" &
  REF_PID=$!
  OURS+=("$REF_PID")
  sleep 0.5
  t0=$(now_ns)
  kill -TERM "$REF_PID"
  wait "$REF_PID" || true
  ms_since "$t0" >> "$WORK/stop-ref"
done
PID=$A_PID
stop_tavd a > /dev/null

# The simulated intake.
"$TOOLS/rcv_bench" --benchmark_filter='^BM_(IntakeRefresh|ChecksumOnly)$' --benchmark_format=csv \
  --benchmark_repetitions=3 --benchmark_report_aggregates_only=true 2>/dev/null |
  awk -F, '$1 ~ /_median"?$/ { n = $1; gsub(/"/, "", n); sub(/_median$/, "", n); print n, $3 }' > "$WORK/intake"
intake() { awk -v n="$1" '$1 == n { print $2 }' "$WORK/intake"; }

F2=$WORK/flood-2-1
F1=$WORK/flood-1-1
F4=$WORK/flood-4-1
FD=$WORK/flood-2-2500
row() { awk -v m="$1" -v a="$2" -v b="$3" -v u="$4" 'BEGIN {
  r = (b + 0 != 0) ? sprintf("%.2f", a / b) : "-"
  printf "| %-62s | %12s | %12s | %6s |\n", m, a " " u, b " " u, r }'; }
echo
echo "tavd against references in one run: $RUNS runs of ${FLOOD_SECONDS} s each (medians), $(nproc) CPUs, tavd on CPUs $TAVD_CPUS"
printf "| %-62s | %12s | %12s | %6s |\n" measure tavd reference ratio
printf "|%s|%s|%s|%s|\n" "$(printf -- '-%.0s' {1..64})" "$(printf -- '-%.0s' {1..14})" "$(printf -- '-%.0s' {1..14})" "--------"
row "frames/s, 4 neighbours, 2 receive threads / ring receiver" "$(column "$F2" 1)" "$(column "$F2" 2)" "/s"
row "  lost of those sent, 2 threads / ring receiver (goal <= 1 %)" "$(column "$F2" 4)" "$(column "$F2" 5)" "%"
row "frames/s, 1 receive thread / ring receiver" "$(column "$F1" 1)" "$(column "$F1" 2)" "/s"
row "frames/s, 4 receive threads / ring receiver" "$(column "$F4" 1)" "$(column "$F4" 2)" "/s"
row "advertisement timer, latest start under the flood / goal" "$(column "$F2" 9)" 10 "ms"
row "CPU per frame taken in, 2 threads / ring receiver (goal <= 10)" "$(column "$F2" 6)" "$(column "$F2" 7)" "ns"
row "CPU per frame taken in, 2 threads / recvmmsg receiver" "$(column "$F2" 6)" "$(column "$F2" 8)" "ns"
row "frames/s, 10,000 source addresses / 4 addresses, 2 threads" "$(column "$FD" 1)" "$(column "$F2" 1)" "/s"
for f in cache_dump cache_dump_mib traffic; do
  row "$f (${READ_BYTES[$f-tavd]} B) open/read/close / minimal FUSE server" "${READ_US[$f-tavd]}" "${READ_US[$f-fuse]}" "us"
  row "$f open/read/close / tmpfs" "${READ_US[$f-tavd]}" "${READ_US[$f-tmpfs]}" "us"
done
row "idle RSS with a peer / ring receiver idle (goal <= 2,300 kB)" "$TAVD_RSS" "$REF_RSS" "kB"
row "idle PSS with a peer / ring receiver idle (goal <= 1,000 kB)" "$TAVD_PSS" "$REF_PSS" "kB"
row "idle wakeups a minute / goal" "$TAVD_WAKEUPS" 10 ""
row "SIGTERM to exit and unmount / ring receiver's exit (goal <= 35 ms)" "$(median < "$WORK/stop-tavd")" "$(median < "$WORK/stop-ref")" "ms"
row "simulated refresh of a known neighbour / checksum alone" "$(intake BM_IntakeRefresh)" "$(intake BM_ChecksumOnly)" "ns"
echo
echo "tavd idle memory (smaps_rollup):"
sed 's/^/  /' "$WORK/idle-smaps"
