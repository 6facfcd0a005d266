#!/usr/bin/env bash
# Who runs what. tavd started as root parses every input as its system user, on every
# thread: no capability (none in the bounding set either), no_new_privs, the system-call
# filters (the start's and the serving one over it); its privileged part stays root with
# CAP_SYS_ADMIN alone (to take its own mount away) and parses nothing. --user names another
# user; a missing one is a clear error. A tavd started by another user runs as it is, and
# says so. And the start itself: under strace, while a neighbour floods it, a user reads its
# files, a client asks its control socket, a scraper its metrics and its last run's state
# file waits, no frame, file request, control request, HTTP request or state byte is read
# before the last of its threads has left root, nor ever by the privileged part.
. "$(dirname "$0")/lib.sh"
require_root_and_fuse
needs setpriv util-linux

# field TEXT NAME: a line of a /proc/PID/status text without its name.
field() { sed -n "s/^$2:[[:space:]]*//p" <<< "$1" | tr -s '[:space:]' ' ' | sed 's/ $//'; }

# expect_status PID WHAT FIELD=VALUE...: each field, on each thread of the process (a
# thread that ended meanwhile is passed over).
expect_status() {
  local pid=$1 what=$2 task pair status threads=0
  shift 2
  for task in /proc/"$pid"/task/*; do
    status=$(cat "$task/status" 2>/dev/null) || continue
    threads=$((threads + 1))
    for pair in "$@"; do
      expect_eq "$what: ${pair%%=*} of thread ${task##*/}" "$(field "$status" "${pair%%=*}")" "${pair#*=}"
    done
  done
  [ "$threads" -gt 0 ] || fail "$what: no thread of pid $pid read"
}

not() { ! "$@"; }
privileged_part_of() { ps -o pid= --ppid "$1" | tr -d ' '; }

# Lines of a trace (strace -f -yy) that read outside input: a FUSE request, a frame off a
# packet socket (strace names it socket:[N]), a control or HTTP connection or its accept,
# the state file.
INPUT_READS='^[0-9]+ +((read|readv|splice)\([0-9]+</dev/fuse|(recvfrom|recvmsg|recv|read)\([0-9]+<(socket:\[|UNIX-STREAM|TCP)|accept4?\(|read\([0-9]+<[^>]*\.state>)'

# The privileged part reads only its requests, on its socketpair.
PART_READS='^[0-9]+ +((read|readv|splice)\([0-9]+</dev/fuse|(recvfrom|recvmsg|recv|read)\([0-9]+<(socket:\[|TCP)|accept4?\(|read\([0-9]+<[^>]*\.state>)'

# The threads' last change of user: the drop, and the line of the trace where it ends.
drop_line() { grep -nE "^[0-9]+ +(<\.\.\. )?setresuid(\($1, $1, $1)?.*= 0$" "$2" | tail -n 1 | cut -d: -f1; }

start_window() {
  command -v strace >/dev/null || { echo "start window not checked: needs strace"; return 0; }
  local root="$WORK/window" uid trace="$WORK/window.trace" dropped part pid tracer
  uid=$(id -u tav)
  helper_in_ns "$B" "$FRAME_TOOL" flood eth0 1 60
  start_daemon window "$A" "$WORK/a.conf"
  wait_until 10 not report_empty "$root" || fail "window: the neighbour's frames not taken in"
  stop_daemon window  # its state file waits for the start under trace
  [ -e "$root.state" ] || fail "window: no state file to read at the next start"
  chmod 755 "$WORK"
  helper setpriv --reuid=65534 --regid=65534 --clear-groups \
    bash -c "while :; do cat '$root/net/tav/cache_dump' '$root/net/tav/traffic'; done" > /dev/null 2>&1
  helper_in_ns "$A" setpriv --reuid=65534 --regid=65534 --clear-groups \
    bash -c "while :; do '$TAVCTL' --root '$root' status; done" > /dev/null 2>&1
  helper_in_ns "$A" bash -c "while :; do curl -s -m 1 http://127.0.0.1:9479/metrics; done" > /dev/null 2>&1
  # The leak check at exit would trace the threads itself, which strace already does.
  ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0" nsenter --net="/run/netns/$A" \
    strace -f -qq -yy -o "$trace" -e trace=setresuid,read,readv,splice,recvfrom,recvmsg,accept,accept4 \
    "$TAVD" --root "$root" --config "$WORK/a.conf" --metrics-listen 127.0.0.1:9479 > "$WORK/window.log" 2>&1 &
  tracer=$!
  DAEMON_PIDS+=("$tracer")
  # Under strace and a loaded machine the start may take long; its order is what counts here.
  wait_until 60 grep -q "^tavd: serving" "$WORK/window.log" || fail "window: tavd did not serve under strace"
  pid=$(ps -o pid= --ppid "$tracer" | tr -d ' ')
  part=$(privileged_part_of "$pid")
  wait_until 10 grep -q "neighbour state restored" "$WORK/window.log" || fail "window: the state file was not restored"
  sleep 1  # a while of serving, to see that the trace shows each input read
  kill -TERM "$pid"
  wait_until 20 not_running "$tracer" || fail "window: tavd did not stop under strace"
  if grep -q "handled as root" "$WORK/window.log"; then fail "window: $(grep "handled as root" "$WORK/window.log")"; fi
  dropped=$(drop_line "$uid" "$trace")
  [ -n "$dropped" ] || fail "window: no drop to uid $uid in the trace"
  local early
  early=$(head -n "$dropped" "$trace" | grep -v "^$part " | grep -E "$INPUT_READS" | head -n 5) || true
  [ -z "$early" ] || fail "window: outside input read before the drop (trace line $dropped): $early"
  early=$(grep "^$part " "$trace" | grep -E "$PART_READS" | head -n 5) || true
  [ -z "$early" ] || fail "window: the privileged part read outside input: $early"
  # Each input was read, after the drop.
  local input
  tail -n +"$dropped" "$trace" | grep -v "^$part " | grep -E "$INPUT_READS" > "$WORK/window.reads" || true
  for input in '</dev/fuse' '<socket:\[' '<UNIX-STREAM' '<TCP' '\.state>'; do
    grep -qE "$input" "$WORK/window.reads" || fail "window: no read of $input in the trace after the drop"
  done
}

joined_pair "" ""
write_config "$WORK/a.conf" "net.tav.tav_tlv_platform = Privileges" "net.tav.tav_global_run = 1"
chmod 600 "$WORK/a.conf"  # root's alone: read for the daemon by its privileged part
id -u nobody >/dev/null || skip "needs the user nobody"
write_config "$WORK/peer.conf" "net.tav.tav_tlv_platform = Peer" "net.tav.tav_global_run = 1"
start_daemon peer "$B" "$WORK/peer.conf"

# user|uid the parser runs as|its group
while IFS='|' read -r user uid gid; do
  name=${user:-default}
  if [ -n "$user" ]; then start_daemon "$name" "$A" "$WORK/a.conf" --user "$user"; else start_daemon "$name" "$A" "$WORK/a.conf"; fi
  eval "pid=\$PID_$name root=\$ROOT_$name"
  # The line comes once the serving filter is in, a moment after the files serve.
  wait_until 10 grep -q "parsing as user ${user:-tav} (uid $uid) without capabilities, under the system-call filter" "$WORK/$name.log" ||
    fail "$name: no line for the drop: $(cat "$WORK/$name.log")"
  none=0000000000000000
  expect_status "$pid" "$name parser" "Uid=$uid $uid $uid $uid" "Gid=$gid $gid $gid $gid" "Groups=" \
    "CapInh=$none" "CapPrm=$none" "CapEff=$none" "CapBnd=$none" "CapAmb=$none" "NoNewPrivs=1" "Seccomp=2" \
    "Seccomp_filters=2"
  part=$(privileged_part_of "$pid")
  [ -n "$part" ] || fail "$name: no privileged part"
  expect_eq "$name: the privileged part's name" "$(cat "/proc/$part/comm")" "tavd-privileged"
  expect_status "$part" "$name privileged part" "Uid=0 0 0 0" "CapEff=0000000000200000" "CapPrm=0000000000200000" \
    "CapBnd=$none" "Threads=1"
  # Every input still served: the files, a neighbour's frames, the settings file again.
  wait_until 10 report_has "$root" "Peer" || fail "$name: the neighbour's frames not taken in: $(report "$root")"
  grep -q "Privileges" "$root/sys/net/tav/tav_tlv_platform" || fail "$name: the settings file was not applied"
  kill -HUP "$pid"
  wait_until 5 grep -q "SIGHUP: $WORK/a.conf read again" "$WORK/$name.log" || fail "$name: SIGHUP did not read the file"
  stop_daemon "$name"
  grep -q "neighbour state saved to $root.state" "$WORK/$name.log" || fail "$name: no state saved"
  expect_eq "$name: the state file's owner" "$(stat -c %U "$root.state")" root
  [ ! -e "$root.sock" ] || fail "$name: the control socket outlived the daemon"
  if grep -q " $root fuse" /proc/mounts; then fail "$name: the mount outlived the daemon"; fi
  not_running "$part" || fail "$name: the privileged part outlived the daemon"
  if claims=$(grep -lsxF -- "$(readlink -f "$root")" /run/tavd/*); then
    fail "$name: claim files outlived the daemon: $claims"
  fi
done <<EOF_CASES
|$(id -u tav)|$(id -g tav)
nobody|$(id -u nobody)|$(id -g nobody)
EOF_CASES

# A user that does not exist, or root itself: nothing starts.
mkdir "$WORK/never"
while IFS='|' read -r user message; do
  status=0
  in_ns "$A" "$TAVD" --root "$WORK/never" --user "$user" > "$WORK/user.out" 2>&1 || status=$?
  expect_eq "the exit status with --user $user" "$status" 1
  grep -qF -- "$message" "$WORK/user.out" || fail "--user $user: $(cat "$WORK/user.out")"
done <<EOF_CASES
no-such-user-$$|user no-such-user-$$ does not exist
root|--user root is root: nothing would be dropped
EOF_CASES

# Started by another user: no drop, said so; it stops with the error of the first thing it
# may not do: open /dev/fuse where only root may, or a packet socket without CAP_NET_RAW.
mkdir -p "$WORK/dev" "$WORK/dev/run"
chown 65534:65534 "$WORK/dev" "$WORK/dev/run"
chmod 755 "$WORK"
status=0
XDG_RUNTIME_DIR="$WORK/dev/run" in_ns "$A" setpriv --reuid=65534 --regid=65534 --clear-groups \
  "$TAVD" --root "$WORK/dev" --no-state > "$WORK/dev.out" 2>&1 || status=$?
expect_eq "the exit status of a tavd started by uid 65534" "$status" 1
grep -qF "started as uid 65534, not root: no privilege drop and no system-call filter" "$WORK/dev.out" ||
  fail "no line for a tavd started by another user: $(cat "$WORK/dev.out")"
grep -qE "cannot open /dev/fuse: Permission denied|packet socket: Operation not permitted" "$WORK/dev.out" ||
  fail "no error for what uid 65534 may not do: $(cat "$WORK/dev.out")"
start_window
echo PASS
