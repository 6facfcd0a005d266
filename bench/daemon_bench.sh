#!/usr/bin/env bash
# tavd against minimal references of its own, in one run on one veth pair (root; network
# namespaces only), printed as one table: measure, tavd, reference, the median ratio, the
# ratio of each run and their spread.
#   CPUs     those the bench may use (taskset): tavd on the first two, its references on
#            the same two, the 4 senders on the rest (on all of them when none are left).
#   receive  4 sender threads flood B's end; tavd (1, 2 and 4 receive threads), a minimal
#            TPACKET_V3 ring receiver that reads each frame through and a minimal recvmmsg
#            receiver take the flood one at a time, so that each gets the same offered
#            load; frames/s, frames lost, CPU time per frame, how late tavd's advertisement
#            timer starts meanwhile; 4 neighbours from 10,000 source addresses against the
#            same from 4.
#   reads    256 neighbours listed; open/read/close of each report against a minimal FUSE
#            server serving the same bytes, the same server giving each open its own text
#            (direct I/O, as tavd must: the read that finds the end is a request too), and
#            a copy on tmpfs
#   idle     tavd with a peer: RSS, PSS, wakeups a minute, against the ring receiver idle
#   start    launch until the files are readable
#   stop     SIGTERM until the process has ended and its files are unmounted
#   intake   the simulated refresh of a known neighbour against the checksum alone; the
#            simulated intake (2 threads) while a loop reads cache_dump against it alone
#   threads  one receive thread against today's default (the same flood taken by each, one
#            at a time): 4 neighbours, and 100,000 made-up device IDs that fill the table
#            and are then refused; frames/s and lost
#   contend  with 2 receive threads under the flood of 4 neighbours, 256 neighbours
#            listed: the intake while a loop reads cache_dump against the intake alone;
#            writes of tav_int_disable and tav_int_enable for a second interface, and an
#            interface added until tavctl lists it, each against the same with no flood
#   reader   the intake while a loop reads cache_dump against the intake alone, tavd
#            started afresh for each run with its 256 neighbours; with TAVD_BEFORE, that
#            tavd too (a build from before a change), alternately with this one
# Each figure is the median of RUNS runs (idle: one).
# Usage: bench/daemon_bench.sh [BUILD_DIR=build/release]
# Environment: FLOOD_SECONDS (5), RUNS (3), IDLE_SECONDS (60), READS (200), TAVD (the
# build's tavd: another tavd to measure against the same references), PARTS (the parts
# to run, comma-separated from receive, reads, idle, start, intake, threads, contend,
# reader; all but threads, contend and reader by default; idle gives the first stop figure, start the others),
# TAVD_CPU_COUNT (2: how many of the CPUs go to tavd and its references; the senders have
# the rest), TAVD_BEFORE (reader: another tavd measured beside this one).
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${1:-build/release}
FLOOD_SECONDS=${FLOOD_SECONDS:-5}
RUNS=${RUNS:-3}
IDLE_SECONDS=${IDLE_SECONDS:-60}
READS=${READS:-200}
[ "$(id -u)" -eq 0 ] || { echo "daemon_bench: needs root" >&2; exit 1; }
if [ ! -d "$BUILD" ]; then cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTAV_BENCH=ON >/dev/null; fi
cmake --build "$BUILD" --target tavd tavctl flood_sender ring_receiver fuse_reference read_timer rcv_bench lock_bench >/dev/null
TAVD=${TAVD:-$BUILD/apps/tavd/tavd}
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
  for m in "$WORK/a" "$WORK/b" "$WORK/ref" "$WORK/ref-direct"; do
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
mkdir -p "$WORK/a" "$WORK/b" "$WORK/ref" "$WORK/ref-direct"

# nsenter execs the command, so $! of one started in the background is the command; a
# shell function started so would be a subshell of its own.
# CPUs: tavd and, one at a time, its references on the first two the bench may use (a
# 2-core appliance), the senders on the others; with no others they share tavd's.
mapfile -t ALLOWED < <(awk '/^Cpus_allowed_list:/ { n = split($2, r, ","); for (i = 1; i <= n; i++) {
  if (split(r[i], b, "-") == 1) b[2] = b[1]; for (c = b[1]; c <= b[2]; c++) print c } }' /proc/self/status)
join_cpus() { local IFS=,; echo "$*"; }
TAVD_CPU_COUNT=${TAVD_CPU_COUNT:-2}
if [ "${#ALLOWED[@]}" -ge "$TAVD_CPU_COUNT" ]; then TAVD_CPUS=$(join_cpus "${ALLOWED[@]:0:$TAVD_CPU_COUNT}"); else TAVD_CPUS=$(join_cpus "${ALLOWED[@]}"); fi
if [ "${#ALLOWED[@]}" -gt "$TAVD_CPU_COUNT" ]; then SENDER_CPUS=$(join_cpus "${ALLOWED[@]:$TAVD_CPU_COUNT}"); else SENDER_CPUS=$(join_cpus "${ALLOWED[@]}"); fi
now_ns() { date +%s%N; }
ms_since() { awk -v t0="$1" -v t1="$(now_ns)" 'BEGIN { printf "%.1f\n", (t1 - t0) / 1e6 }'; }
in_a() { nsenter --net="/run/netns/$NS_A" "$@"; }
PARTS=${PARTS:-receive,reads,idle,start,intake}
part() { [[ ",$PARTS," == *",$1,"* ]]; }
median() { sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

# start_tavd NAME NS INTERVAL [ARGS...]: tavd with the protocol on, files at $WORK/NAME;
# sets PID. nsenter execs tavd, so $! is the daemon itself.
start_tavd() {
  local name=$1 ns=$2 interval=$3
  shift 3
  printf '%s\n' "net.tav.tav_tlv_platform = Bench" "net.tav.tav_hostname = bench-$name" \
    "net.tav.tav_timer = $interval" "net.tav.tav_global_run = 1" > "$WORK/$name.conf"
  local t0
  t0=$(now_ns)
  taskset -c "$TAVD_CPUS" nsenter --net="/run/netns/$ns" "${TAVD_THIS:-$TAVD}" --root "$WORK/$name" \
    --config "$WORK/$name.conf" "$@" > "$WORK/$name.log" 2>&1 &
  PID=$!
  OURS+=("$PID")
  local deadline=$(( $(now_ns) + 10000000000 ))
  until [ -e "$WORK/$name/net/tav/traffic" ]; do
    kill -0 "$PID" 2>/dev/null || { cat "$WORK/$name.log" >&2; echo "daemon_bench: tavd ended" >&2; exit 1; }
    [ "$(now_ns)" -lt "$deadline" ] || { echo "daemon_bench: no files after 10 s" >&2; exit 1; }
    sleep 0.001
  done
  STARTED_MS=$(ms_since "$t0")
}
# mounted DIR: whether something is mounted at DIR, with the shell's builtins alone: the
# check is timed with the stop, and starting a program for it (mountpoint) takes about a
# millisecond and a half, which the reference's figure does not carry.
mounted() {
  local -a table
  local entry
  mapfile -t table < /proc/self/mounts
  for entry in "${table[@]}"; do [[ $entry == *" $1 "* ]] && return 0; done
  return 1
}
# stop_tavd NAME: SIGTERM; prints the milliseconds until it has ended and its files are gone.
stop_tavd() {
  local t0 status=0
  t0=$(now_ns)
  kill -TERM "$PID"
  wait "$PID" || status=$?
  while mounted "$WORK/$1"; do sleep 0.001; done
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

# flood THREADS SOURCES [IDS]: one run of tavd alone; appends "frames/s lost%
# cpu_ns_per_frame late_ms" to $WORK/flood-THREADS-SOURCES (with IDS made-up device IDs:
# $WORK/flood-THREADS-ids).
flood() {
  local threads=$1 sources=$2 ids=${3:-0} sent before after c0 c1 late out=$WORK/flood-$1-$2
  [ "$ids" -eq 0 ] || out=$WORK/flood-$threads-ids
  start_tavd b "$NS_B" 1 --receive-threads "$threads"
  sleep 1
  before=$(figures b | field "frames received")
  c0=$(cpu_ns_of "$PID")
  sent=$(in_a "$TOOLS/flood_sender" eth0 "$FLOOD_SECONDS" 4 "$sources" "$SENDER_CPUS" "$ids")
  c1=$(cpu_ns_of "$PID")
  after=$(figures b)
  late=$(echo "$after" | field "latest start")
  after=$(echo "$after" | field "frames received")
  awk -v t=$(( after - before )) -v s="$sent" -v d="$FLOOD_SECONDS" -v c=$(( c1 - c0 )) -v late="$late" \
    'BEGIN { printf "%.0f %.2f %.1f %.2f\n", t / d, 100 * (s - t) / s, c / t, late / 1000 }' \
    >> "$out"
  stop_tavd b > /dev/null
}
# reference MODE: one run of the ring_receiver MODE alone on tavd's CPUs, the same flood
# as tavd's of 4 addresses; appends "frames/s lost% cpu_ns_per_frame" to $WORK/MODE.
reference() {
  local span sent pid frames cpu_ns
  span=$(awk -v s="$FLOOD_SECONDS" 'BEGIN { print s + 1 }')
  taskset -c "$TAVD_CPUS" nsenter --net="/run/netns/$NS_B" "$TOOLS/ring_receiver" "$1" eth0 "$span" > "$WORK/$1.out" &
  pid=$!
  OURS+=("$pid")
  sleep 0.3
  sent=$(in_a "$TOOLS/flood_sender" eth0 "$FLOOD_SECONDS" 4 1 "$SENDER_CPUS")
  wait "$pid"
  read -r frames cpu_ns < "$WORK/$1.out"
  awk -v t="$frames" -v s="$sent" -v d="$FLOOD_SECONDS" -v c="$cpu_ns" \
    'BEGIN { printf "%.0f %.2f %.1f\n", t / d, 100 * (s - t) / s, c / t }' >> "$WORK/$1"
}

if part receive; then
  for _ in $(seq 1 "$RUNS"); do
    for threads in 2 1 4; do flood "$threads" 1; done
    flood 2 2500
    reference ring
    reference recvmmsg
  done
fi

# One receive thread against today's default, the same floods one at a time.
if part threads; then
  for _ in $(seq 1 "$RUNS"); do
    for threads in 1 2; do
      flood "$threads" 1
      flood "$threads" 1 100000
    done
  done
fi

# contend_flood FILE [READS]: the flood of 4 neighbours for FLOOD_SECONDS; appends the
# frames/s tavd took in to FILE, a cache_dump reader looping meanwhile when READS names
# the file its count and median go to.
contend_flood() {
  local before after reader=""
  before=$(figures b | field "frames received")
  if [ -n "${2:-}" ]; then
    "$TOOLS/read_timer" --for "$FLOOD_SECONDS" "$WORK/b/net/tav/cache_dump" >> "$2" &
    reader=$!
    OURS+=("$reader")
  fi
  in_a "$TOOLS/flood_sender" eth0 "$FLOOD_SECONDS" 4 1 "$SENDER_CPUS" > /dev/null
  [ -z "$reader" ] || wait "$reader"
  after=$(figures b | field "frames received")
  awk -v t=$(( after - before )) -v d="$FLOOD_SECONDS" 'BEGIN { printf "%.0f\n", t / d }' >> "$1"
}

# The two waits a flood may cause: the intake while a reader loops on cache_dump, and how
# long interface changes take. B has 256 neighbours listed and a second interface, eth1.
if part contend; then
  TAVCTL=${TAVCTL:-$BUILD/apps/tavctl/tavctl}
  # interface_changes SUFFIX: 20 writes each of tav_int_disable and tav_int_enable for
  # eth1 (median and largest microseconds), one tavctl status (ms), and eth2 added until
  # tavctl lists it (ms), appended to $WORK/contend-{disable,enable,tavctl,add}-SUFFIX.
  interface_changes() {
    local t0
    "$TOOLS/read_timer" --write eth1 "$WORK/b/sys/net/tav/tav_int_disable" 20 >> "$WORK/contend-disable-$1"
    "$TOOLS/read_timer" --write eth1 "$WORK/b/sys/net/tav/tav_int_enable" 20 >> "$WORK/contend-enable-$1"
    t0=$(now_ns)
    "$TAVCTL" --root "$WORK/b" status --json > /dev/null
    ms_since "$t0" >> "$WORK/contend-tavctl-$1"
    t0=$(now_ns)
    ip -n "$NS_B" link add eth2 type veth peer name eth2p
    until "$TAVCTL" --root "$WORK/b" status --json | grep -q '"eth2"'; do sleep 0.001; done
    ms_since "$t0" >> "$WORK/contend-add-$1"
    ip -n "$NS_B" link del eth2
  }
  ip -n "$NS_B" link add eth1 type veth peer name eth1p
  ip -n "$NS_B" link set eth1 up
  ip -n "$NS_B" link set eth1p up
  start_tavd b "$NS_B" 60 --receive-threads 2
  in_a "$TOOLS/flood_sender" eth0 0 256 1 0 > /dev/null
  sleep 0.5
  for _ in $(seq 1 "$RUNS"); do
    contend_flood "$WORK/contend-alone"
    contend_flood "$WORK/contend-reading" "$WORK/contend-reads"
    interface_changes idle
    in_a "$TOOLS/flood_sender" eth0 "$FLOOD_SECONDS" 4 1 "$SENDER_CPUS" > /dev/null &
    FLOODER=$!
    OURS+=("$FLOODER")
    sleep 1
    interface_changes flood
    wait "$FLOODER"
  done
  stop_tavd b > /dev/null
  ip -n "$NS_B" link del eth1
fi

# The reader against the intake, this tavd and TAVD_BEFORE alternately, each started
# afresh with its 256 neighbours.
if part reader; then
  for _ in $(seq 1 "$RUNS"); do
    for which in this ${TAVD_BEFORE:+before}; do
      TAVD_THIS=$TAVD
      [ "$which" = this ] || TAVD_THIS=$TAVD_BEFORE
      start_tavd b "$NS_B" 60 --receive-threads 2
      in_a "$TOOLS/flood_sender" eth0 0 256 1 0 > /dev/null
      sleep 0.5
      contend_flood "$WORK/contend-$which-alone"
      contend_flood "$WORK/contend-$which-reading" "$WORK/contend-$which-reads"
      stop_tavd b > /dev/null
    done
  done
  TAVD_THIS=$TAVD
fi

# Reports of 256 neighbours, read through tavd, through the minimal FUSE server and on tmpfs.
declare -A READ_BYTES
if part reads; then
  start_tavd b "$NS_B" 60
  in_a "$TOOLS/flood_sender" eth0 0 256 1 0 > /dev/null
  sleep 0.5
  [ "$(grep -c '^Device ID: ' "$WORK/b/net/tav/cache_dump")" -eq 256 ] || echo "daemon_bench: not 256 neighbours listed" >&2
  for f in cache_dump cache_dump_mib traffic; do cat "$WORK/b/net/tav/$f" > "$SHM/$f"; done
  "$TOOLS/fuse_reference" "$WORK/ref" "$SHM/cache_dump" "$SHM/cache_dump_mib" "$SHM/traffic" &
  OURS+=("$!")
  "$TOOLS/fuse_reference" --direct-io "$WORK/ref-direct" "$SHM/cache_dump" "$SHM/cache_dump_mib" "$SHM/traffic" &
  OURS+=("$!")
  until [ -e "$WORK/ref/traffic" ] && [ -e "$WORK/ref-direct/traffic" ]; do sleep 0.01; done
  # Appends each run's microseconds to $WORK/read-FILE-WHERE, one line per run.
  for _ in $(seq 1 "$RUNS"); do
    for f in cache_dump cache_dump_mib traffic; do
      for where in tavd fuse fuse-direct tmpfs; do
        case $where in
          tavd) path=$WORK/b/net/tav/$f ;;
          fuse) path=$WORK/ref/$f ;;
          fuse-direct) path=$WORK/ref-direct/$f ;;
          tmpfs) path=$SHM/$f ;;
        esac
        read -r us bytes < <("$TOOLS/read_timer" "$path" "$READS")
        echo "$us" >> "$WORK/read-$f-$where"
        READ_BYTES[$f-$where]=$bytes
      done
    done
  done
  umount "$WORK/ref"
  umount "$WORK/ref-direct"
  stop_tavd b > /dev/null
fi

# Idle with a peer: B lists A, both at the default interval.
if part idle; then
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
  echo "$TAVD_RSS $TAVD_PSS $TAVD_WAKEUPS" > "$WORK/idle-tavd"
  echo "$REF_RSS $REF_PSS" > "$WORK/idle-ref"

  # Stop: tavd after the idle period, then fresh ones; the reference is the ring receiver.
  stop_tavd b > "$WORK/stop-tavd"
  t0=$(now_ns)
  kill -TERM "$REF_PID"
  wait "$REF_PID" || true
  ms_since "$t0" > "$WORK/stop-ref"
  PID=$A_PID
  stop_tavd a > /dev/null
fi
if part start; then
  for _ in $(seq 1 "$RUNS"); do
    start_tavd b "$NS_B" 60
    echo "$STARTED_MS" >> "$WORK/start-tavd"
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
fi

# The simulated intake.
if part intake; then
  "$TOOLS/rcv_bench" --benchmark_filter='^BM_(IntakeRefresh|ChecksumOnly)$' --benchmark_format=csv \
    --benchmark_repetitions="$RUNS" 2>/dev/null |
    awk -F, -v w="$WORK" '{ n = $1; gsub(/"/, "", n) } n ~ /^BM_[A-Za-z]+$/ { print $3 > (w "/intake-" n) }'
  "$TOOLS/lock_bench" --benchmark_filter='^BM_IntakeBesideReader/' --benchmark_format=csv \
    --benchmark_repetitions="$RUNS" 2>/dev/null |
    awk -F, -v w="$WORK" '{ n = $1; gsub(/"/, "", n) } n ~ /^BM_IntakeBesideReader\/[01]\/.*real_time$/ {
      split(n, p, "/"); print $NF > (w "/intake-reader-" p[2]) }'
fi

F2=$WORK/flood-2-1
F1=$WORK/flood-1-1
F4=$WORK/flood-4-1
FD=$WORK/flood-2-2500
RING=$WORK/ring
MMSG=$WORK/recvmmsg
# row MEASURE UNIT FILE_A COLUMN_A FILE_B|GOAL COLUMN_B: the medians of A and B over the
# runs, the median of the ratios A/B of each run (line by line), each ratio and their
# spread. A number in place of FILE_B is a goal, the reference of every run.
row() {
  local b=$5
  [ -s "$3" ] || return 0  # a part not run
  if [ ! -f "$b" ]; then
    [[ $b == */* ]] && return 0  # the reference's part not run
    b=$WORK/goal-$RANDOM
    awk -v g="$5" '{ print g }' "$3" > "$b"
  fi
  paste -d' ' <(awk -v n="$4" '{ print $n }' "$3") <(awk -v n="$6" '{ print $n }' "$b") |
    awk -v m="$1" -v u="$2" '
      function median(v, n,   i, j, t) {
        for (i = 2; i <= n; i++) for (j = i; j > 1 && v[j - 1] > v[j]; j--) { t = v[j]; v[j] = v[j - 1]; v[j - 1] = t }
        return v[int((n + 1) / 2)]
      }
      $1 != "" && $2 != "" { n++; a[n] = $1; b[n] = $2; if ($2 + 0 == 0) zero = 1; else r[n] = $1 / $2
        runs = runs (n > 1 ? " " : "") (zero ? "-" : sprintf("%.2f", r[n])) }
      END {
        lo = hi = r[1]; for (i = 2; i <= n; i++) { if (r[i] < lo) lo = r[i]; if (r[i] > hi) hi = r[i] }
        ratio = zero ? "-" : sprintf("%.2f", median(r, n)); spread = zero ? "-" : sprintf("%.2f-%.2f", lo, hi)
        printf "| %-62s | %12s | %12s | %6s | %-20s | %11s |\n", m, median(a, n) " " u, median(b, n) " " u,
          ratio, zero ? "-" : runs, spread }'
}
bar() { printf -- '-%.0s' $(seq 1 "$1"); }
echo
echo "tavd against references, one at a time: $RUNS runs of ${FLOOD_SECONDS} s each (medians), ${#ALLOWED[@]} CPUs, tavd and references on CPUs $TAVD_CPUS, senders on $SENDER_CPUS"
printf "| %-62s | %12s | %12s | %6s | %-20s | %11s |\n" measure tavd reference ratio "ratio of each run" spread
printf "|%s|%s|%s|%s|%s|%s|\n" "$(bar 64)" "$(bar 14)" "$(bar 14)" "$(bar 8)" "$(bar 22)" "$(bar 13)"
row "frames/s, 4 neighbours, 2 receive threads / ring receiver" /s "$F2" 1 "$RING" 1
row "  lost of those sent, 2 threads / ring receiver (goal <= 1 %)" % "$F2" 2 "$RING" 2
row "frames/s, 1 receive thread / ring receiver" /s "$F1" 1 "$RING" 1
row "frames/s, 4 receive threads / ring receiver" /s "$F4" 1 "$RING" 1
row "advertisement timer, latest start under the flood / goal" ms "$F2" 4 10 1
row "CPU per frame taken in, 2 threads / ring receiver (goal <= 10)" ns "$F2" 3 "$RING" 3
row "CPU per frame taken in, 2 threads / recvmmsg receiver" ns "$F2" 3 "$MMSG" 3
row "frames/s, 10,000 source addresses / 4 addresses, 2 threads" /s "$FD" 1 "$F2" 1
row "frames/s, 1 receive thread / 2 (4 neighbours; goal >= 0.90)" /s "$F1" 1 "$F2" 1
row "  lost of those sent, 1 receive thread / 2 (4 neighbours)" % "$F1" 2 "$F2" 2
row "frames/s, 1 receive thread / 2 (100,000 made-up IDs)" /s "$WORK/flood-1-ids" 1 "$WORK/flood-2-ids" 1
row "  lost of those sent, 1 receive thread / 2 (100,000 made-up IDs)" % "$WORK/flood-1-ids" 2 "$WORK/flood-2-ids" 2
row "intake frames/s, a loop reading cache_dump / none reading" /s "$WORK/contend-reading" 1 "$WORK/contend-alone" 1
row "tav_int_disable write, under the flood / no flood (median)" us "$WORK/contend-disable-flood" 1 "$WORK/contend-disable-idle" 1
row "tav_int_disable write, under the flood / no flood (largest)" us "$WORK/contend-disable-flood" 2 "$WORK/contend-disable-idle" 2
row "tav_int_enable write, under the flood / no flood (median)" us "$WORK/contend-enable-flood" 1 "$WORK/contend-enable-idle" 1
row "tav_int_enable write, under the flood / no flood (largest)" us "$WORK/contend-enable-flood" 2 "$WORK/contend-enable-idle" 2
row "interface added until listed, under the flood / no flood" ms "$WORK/contend-add-flood" 1 "$WORK/contend-add-idle" 1
row "  tavctl status alone, under the flood / no flood" ms "$WORK/contend-tavctl-flood" 1 "$WORK/contend-tavctl-idle" 1
row "intake frames/s, a loop reading cache_dump / none, TAVD_BEFORE" /s "$WORK/contend-before-reading" 1 "$WORK/contend-before-alone" 1
row "intake frames/s, a loop reading cache_dump / none, this tavd" /s "$WORK/contend-this-reading" 1 "$WORK/contend-this-alone" 1
row "  intake frames/s while reading, this tavd / TAVD_BEFORE" /s "$WORK/contend-this-reading" 1 "$WORK/contend-before-reading" 1
for which in "" -before -this; do
  if [ -s "$WORK/contend$which-reads" ]; then
    echo "cache_dump reads during the flood${which:+ (${which#-})}, per run (reads, median us): $(paste -sd';' "$WORK/contend$which-reads")"
  fi
done
if part reads; then
  for f in cache_dump cache_dump_mib traffic; do
    row "$f (${READ_BYTES[$f-tavd]} B) open/read/close / minimal FUSE server" us "$WORK/read-$f-tavd" 1 "$WORK/read-$f-fuse" 1
    row "  / the same, each open its own text (direct I/O)" us "$WORK/read-$f-tavd" 1 "$WORK/read-$f-fuse-direct" 1
    row "$f open/read/close / tmpfs" us "$WORK/read-$f-tavd" 1 "$WORK/read-$f-tmpfs" 1
  done
fi
echo "2300 1000 10" > "$WORK/idle-goal"
row "idle RSS with a peer / ring receiver idle" kB "$WORK/idle-tavd" 1 "$WORK/idle-ref" 1
row "idle RSS with a peer / goal" kB "$WORK/idle-tavd" 1 "$WORK/idle-goal" 1
row "idle PSS with a peer / ring receiver idle" kB "$WORK/idle-tavd" 2 "$WORK/idle-ref" 2
row "idle PSS with a peer / goal" kB "$WORK/idle-tavd" 2 "$WORK/idle-goal" 2
row "idle wakeups a minute / goal" "" "$WORK/idle-tavd" 3 "$WORK/idle-goal" 3
row "launch to files readable / goal" ms "$WORK/start-tavd" 1 15 1
row "SIGTERM to exit and unmount / ring receiver's exit" ms "$WORK/stop-tavd" 1 "$WORK/stop-ref" 1
row "SIGTERM to exit and unmount / goal" ms "$WORK/stop-tavd" 1 35 1
row "simulated refresh of a known neighbour / checksum alone" ns "$WORK/intake-BM_IntakeRefresh" 1 "$WORK/intake-BM_ChecksumOnly" 1
row "simulated intake frames/s, a loop reading cache_dump / none" /s "$WORK/intake-reader-1" 1 "$WORK/intake-reader-0" 1
if part idle; then
  echo
  echo "tavd idle memory (smaps_rollup):"
  sed 's/^/  /' "$WORK/idle-smaps"
fi
