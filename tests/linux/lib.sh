# Shared steps of the network-namespace tests: namespaces joined by veth pairs, tavd
# daemons with their own mounts, waiting for report contents, and removal of all of it
# when the test ends, however it ends.
#
# A test sources this file with TAVD and FRAME_TOOL set, then calls the functions below.
# Only the network namespace is entered (nsenter --net), so the FUSE mounts stay visible.
# Settings are written platform first: the module takes no other setting before it.

set -euo pipefail
. "$(dirname "${BASH_SOURCE[0]}")/../support/has.sh"

TEST_NAME=$(basename "$0" .sh)
TAG="tav$$"
WORK=$(mktemp -d "/tmp/${TEST_NAME}.XXXXXX")
NAMESPACES=()
DAEMON_PIDS=()
DAEMON_ROOTS=()
HELPER_PIDS=()  # background helpers of a test (readers, flooders), stopped at the end

# linked_with PROGRAM LIBRARY: whether the program loads the library (a sanitizer's
# runtime). ldd's output is taken whole first: ldd writes a line at a time, and grep -q,
# stopping at the first match, would end it with SIGPIPE, which pipefail takes for "no".
# Under load that happened now and then, and a test then ran without the sanitizer's
# settings (ASan's quarantine on: the RSS of a memory test grew by every block freed).
linked_with() {
  local libraries
  libraries=$(ldd "$1" 2>/dev/null) || return 1
  [[ $libraries == *"$2"* ]]
}

# Under ThreadSanitizer every program the test starts (tavd, tavctl, the frame tool) stops
# at its first report and writes it to a file here; a report fails the test, whatever the
# steps after it saw.
# tavd writes its report as the user it drops to, so the folder is open to every user.
TSAN_REPORTS="$WORK/tsan-report"
if [ -n "${TAVD:-}" ] && linked_with "$TAVD" libtsan; then
  TSAN_DIR=$(mktemp -d /tmp/tsan-reports.XXXXXX)
  chmod 1777 "$TSAN_DIR"
  TSAN_REPORTS="$TSAN_DIR/report"
  export TSAN_OPTIONS="${TSAN_OPTIONS:+$TSAN_OPTIONS:}halt_on_error=1:log_path=$TSAN_REPORTS"
fi

skip() {
  echo "SKIP: $*"
  exit 77
}

fail() {
  echo "FAIL: $*" >&2
  local log
  for log in "$WORK"/*.log; do
    [ -f "$log" ] || continue
    echo "--- $log" >&2
    tail -n 40 "$log" >&2
  done
  exit 1
}

# tavd started as root drops to its system user, which the package makes; here the test
# makes it when missing.
ensure_daemon_user() {
  id tav >/dev/null 2>&1 && return 0
  useradd --system --no-create-home --home-dir /nonexistent --shell /usr/sbin/nologin tav 2>/dev/null || id tav >/dev/null 2>&1
}

# tools_reachable_by_others VAR...: the tools named by these variables, which tests run as
# other users, made reachable by them. A checkout below a folder only root may enter (one
# made with mktemp -d) is not, so such a tool is copied out for them and VAR names the copy.
tools_reachable_by_others() {
  command -v setpriv >/dev/null || return 0
  local var path
  for var in "$@"; do
    path=${!var:-}
    [ -n "$path" ] || continue
    setpriv --reuid=65534 --regid=65534 --clear-groups test -r "$path" 2>/dev/null && continue
    mkdir -p "$WORK/tools"
    chmod 711 "$WORK"
    chmod 755 "$WORK/tools"
    cp "$path" "$WORK/tools/"
    printf -v "$var" '%s' "$WORK/tools/$(basename "$path")"
  done
}

require_root_and_fuse() {
  [ "$(id -u)" -eq 0 ] || skip "needs root (network namespaces, raw sockets, FUSE)"
  ensure_daemon_user || skip "cannot make the system user tav"
  [ -c /dev/fuse ] || skip "needs /dev/fuse"
  command -v ip >/dev/null || skip "needs iproute2"
  command -v nsenter >/dev/null || skip "needs nsenter (util-linux)"
  tools_reachable_by_others TAVCTL FRAME_TOOL CONTROL_CLIENTS
}

# Only processes of ours that still run are signalled: a PID that has ended may be
# another process's by now.
cleanup() {
  local pid root ns running report reported=0
  running=" $(jobs -p | tr '\n' ' ') "
  for pid in "${HELPER_PIDS[@]:-}" "${DAEMON_PIDS[@]:-}"; do
    [ -n "$pid" ] && [[ $running == *" $pid "* ]] && kill -KILL "$pid" 2>/dev/null || true
  done
  for pid in "${HELPER_PIDS[@]:-}" "${DAEMON_PIDS[@]:-}"; do
    [ -n "$pid" ] && [[ $running == *" $pid "* ]] && wait "$pid" 2>/dev/null || true
  done
  for root in "${DAEMON_ROOTS[@]:-}"; do
    [ -n "$root" ] && grep -q " $root fuse" /proc/mounts && umount -l "$root" 2>/dev/null || true
  done
  for ns in "${NAMESPACES[@]:-}"; do
    [ -n "$ns" ] && ip netns del "$ns" 2>/dev/null || true
  done
  for report in "$TSAN_REPORTS".*; do
    [ -f "$report" ] || continue
    echo "FAIL: ThreadSanitizer report in $report:" >&2
    cat "$report" >&2
    reported=1
  done
  rm -rf "$WORK" "${TSAN_DIR:-}"
  [ "$reported" -eq 0 ] || exit 1
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# make_namespace VAR: a network namespace with its loopback up, named in VAR.
make_namespace() {
  local ns="${TAG}$1"
  ip netns add "$ns"
  NAMESPACES+=("$ns")
  ip -n "$ns" link set lo up
  eval "$1=\$ns"
}

# join NS_A ADDR_A NS_B ADDR_B: a veth pair whose ends are both named eth0.
join() {
  ip link add eth0 netns "$1" type veth peer name eth0 netns "$3"
  [ -n "$2" ] && ip -n "$1" addr add "$2" dev eth0
  [ -n "$4" ] && ip -n "$3" addr add "$4" dev eth0
  ip -n "$1" link set eth0 up
  ip -n "$3" link set eth0 up
}

# joined_pair ADDR_A ADDR_B: namespaces A and B joined by one veth pair (eth0 on both
# sides), with the addresses given ("" for none).
joined_pair() {
  make_namespace A
  make_namespace B
  join "$A" "$1" "$B" "$2"
}

# needs COMMAND PACKAGE: skips the test where COMMAND is missing.
needs() { command -v "$1" >/dev/null || skip "needs $1 ($2)"; }

# start_alpha_and_beta: daemons a in A and b in B, advertising every 5 seconds once
# switched on: tav-a (Alpha Platform) and tav-b (Beta Platform, serial SN42).
start_alpha_and_beta() {
  write_config "$WORK/a.conf" "net.tav.tav_tlv_platform = Alpha Platform" "net.tav.tav_hostname = tav-a" \
    "net.tav.tav_timer = 5"
  write_config "$WORK/b.conf" "net.tav.tav_tlv_platform = Beta Platform" "net.tav.tav_hostname = tav-b" \
    "net.tav.tav_serial_num = SN42" "net.tav.tav_timer = 5"
  start_daemon a "$A" "$WORK/a.conf"
  start_daemon b "$B" "$WORK/b.conf"
}

in_ns() {
  local ns=$1
  shift
  nsenter --net="/run/netns/$ns" "$@"
}

# helper_in_ns NS COMMAND...: a helper in NS; HELPER_PID is the command itself (nsenter
# execs it), so that stopping the helper stops the command.
helper_in_ns() {
  local ns=$1
  shift
  helper nsenter --net="/run/netns/$ns" "$@"
}

# rss_margin KB: sets RSS_MARGIN_KB, how much a test that measures tavd's RSS lets it grow:
# KB, or 8 MiB under AddressSanitizer, whose shadow pages come and go and whose quarantine
# of freed blocks is switched off here. Before the daemon starts.
rss_margin() {
  RSS_MARGIN_KB=$1
  if linked_with "$TAVD" libasan; then
    export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}quarantine_size_mb=0"
    RSS_MARGIN_KB=8192
  fi
}
# expect_rss_settings PID: the daemon runs with the allocator the margin was set for: one
# that maps AddressSanitizer's runtime has its quarantine off, or its RSS would grow by every
# block freed and say nothing of a budget. Checked on the running process, apart from ldd.
expect_rss_settings() {
  [ -n "${RSS_MARGIN_KB:-}" ] || return 0
  grep -q libasan "/proc/$1/maps" || return 0
  local environment
  environment=$(tr '\0' '\n' < "/proc/$1/environ")
  [[ $environment =~ (^|$'\n')ASAN_OPTIONS=[^$'\n']*quarantine_size_mb=0 ]] ||
    fail "tavd (pid $1) runs AddressSanitizer with its quarantine on: its RSS tells nothing of a budget"
}
# rss_kb: daemon a's resident set in kB.
rss_kb() { awk '/^VmRSS/ { print $2 }' "/proc/$PID_a/status"; }

# write_config FILE LINE...: a tavd configuration file.
write_config() {
  local file=$1
  shift
  printf '%s\n' "$@" > "$file"
}

# start_daemon NAME NS CONFIG [ARGS...]: runs tavd in NS, files at $WORK/NAME; waits until
# they are there. Sets DAEMON_PID and ROOT_<NAME>.
start_daemon() {
  local name=$1 ns=$2 config=$3
  shift 3
  local root="$WORK/$name"
  mkdir -p "$root" 2>/dev/null || true  # a dead mount left there cannot be looked at
  # nsenter execs tavd, so $! is the daemon itself.
  nsenter --net="/run/netns/$ns" "$TAVD" --root "$root" --config "$config" "$@" > "$WORK/$name.log" 2>&1 &
  DAEMON_PID=$!
  DAEMON_PIDS+=("$DAEMON_PID")
  DAEMON_ROOTS+=("$root")
  eval "ROOT_$name=\$root"
  eval "PID_$name=\$DAEMON_PID"
  wait_until 10 test -e "$root/net/tav/traffic" || fail "$name: files did not appear"
  expect_rss_settings "$DAEMON_PID"
}

# helper COMMAND...: runs the command in the background, stopped at the end if still
# running. Sets HELPER_PID. A shell function runs in a subshell of its own, whose PID
# that is.
helper() {
  "$@" &
  HELPER_PID=$!
  HELPER_PIDS+=("$HELPER_PID")
}

# stop_pid PID SIGNAL: sends the signal; the process must end within 10 s with status 0.
stop_pid() {
  kill "-$2" "$1"
  wait_until 10 not_running "$1" || fail "pid $1 still running 10 s after SIG$2"
  local status=0
  wait "$1" || status=$?
  [ "$status" -eq 0 ] || fail "pid $1: exit status $status after SIG$2"
}
not_running() { ! kill -0 "$1" 2>/dev/null; }

# expect_start_refused NAME NS CONFIG TEXT ARGS...: tavd with root $WORK/NAME and these
# arguments ends at once with exit status 1 and a line that says TEXT.
expect_start_refused() {
  local name=$1 ns=$2 config=$3 text=$4 status=0
  shift 4
  mkdir "$WORK/$name"
  in_ns "$ns" timeout 20 "$TAVD" --root "$WORK/$name" --config "$config" "$@" > "$WORK/$name.log" 2>&1 ||
    status=$?
  [ "$status" -eq 1 ] || fail "$name ($*): tavd's exit status $status, expected 1: $(cat "$WORK/$name.log")"
  grep -qF -- "$text" "$WORK/$name.log" || fail "$name ($*): no clear refusal '$text': $(cat "$WORK/$name.log")"
}

# stop_daemon NAME [SIGNAL]: SIGTERM (or SIGNAL), then the exit status must be 0.
stop_daemon() {
  local pid
  eval "pid=\$PID_$1"
  stop_pid "$pid" "${2:-TERM}"
}

# wait_until SECONDS COMMAND...: retries the command every 0.1 s.
wait_until() {
  local deadline=$(( $(date +%s%N) + $1 * 1000000000 ))
  shift
  until "$@" >/dev/null 2>&1; do
    [ "$(date +%s%N)" -lt "$deadline" ] || return 1
    sleep 0.1
  done
}

# figures NAME: a new line of the figures that SIGUSR1 makes NAME's daemon log ("frames
# received N, dropped N, ..."). A signal sent while an earlier one still waits merges with
# it, so it is sent again until a new line appears.
figure_lines() { grep -c 'frames received' "$1" || true; }
more_figure_lines() { [ "$(figure_lines "$1")" -gt "$2" ]; }
figures() {
  local pid log="$WORK/$1.log" before tries
  eval "pid=\$PID_$1"
  before=$(figure_lines "$log")
  for tries in 1 2 3 4 5 6 7 8 9 10; do
    kill -USR1 "$pid"
    wait_until 2 more_figure_lines "$log" "$before" && break
  done
  more_figure_lines "$log" "$before" || return 1
  grep 'frames received' "$log" | tail -n 1
}

# evidence_on_failure DIR: from here on the first failure, before it fails as usual, makes
# a folder below DIR with the reason in it and lets the test's gather_evidence DIR fill it.
evidence_on_failure() {
  EVIDENCE_ROOT=$1
  eval "lib_$(declare -f fail)"
  fail() {
    keep_evidence "$*" || true
    lib_fail "$@"
  }
}
keep_evidence() {
  [ -z "${EVIDENCE:-}" ] || return 0
  EVIDENCE="$EVIDENCE_ROOT/failure-$(date +%Y%m%d-%H%M%S)"
  mkdir -p "$EVIDENCE"
  echo "$1" > "$EVIDENCE/reason"
  gather_evidence "$EVIDENCE"
  echo "evidence kept in $EVIDENCE" >&2
}

report() { cat "$1/net/tav/cache_dump"; }
# grep reads the file itself: one that stops at the first match would end a cat of a long
# report with SIGPIPE, which pipefail takes for a failure.
report_has() { grep -qF -- "$2" "$1/net/tav/cache_dump"; }
report_lacks() { ! report_has "$1" "$2"; }
report_empty() { [ -z "$(report "$1")" ]; }

# counter ROOT LABEL: one number of the traffic report, e.g. counter "$R" "Chksum error".
counter() {
  sed -n "s/.*$2: \([0-9]*\).*/\1/p" "$1/net/tav/traffic" | head -n 1
}

expect_eq() {
  [ "$2" = "$3" ] || fail "$1: expected '$3', got '$2'"
}

# hup_daemon NAME: SIGHUP to the daemon started as NAME, waiting until its log answers.
hup_count() { grep -c "SIGHUP" "$WORK/$1.log" || true; }
hup_answered() { [ "$(hup_count "$1")" -gt "$2" ]; }
hup_daemon() {
  local name=$1 seen pid_var="PID_$1"
  seen=$(hup_count "$name")
  kill -HUP "${!pid_var}"
  wait_until 5 hup_answered "$name" "$seen" || fail "no answer to SIGHUP"
}
