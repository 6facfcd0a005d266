#!/usr/bin/env bash
# The files serve before the receive rings are ready (the kernel takes a while to set one
# up), and what neighbours send meanwhile is taken in all the same: a burst of distinct
# neighbours that starts the moment the files appear, spread over the rings' set-up and
# their taking over, is taken in whole, none dropped, and none twice but for the few that
# came in during the hand-over, under a millisecond (the catcher on beside the rings would
# take most of them twice). Cases: one, two and four rings.
. "$(dirname "$0")/lib.sh"
. "$(dirname "$0")/tavctl_lib.sh"
require_root_and_fuse

joined_pair 192.0.2.1/24 ""
write_config "$WORK/a.conf" "net.tav.tav_tlv_platform = Start" "net.tav.tav_global_run = 1"
NEIGHBOURS=200  # within the default table bound
TWICE=5         # at most, taken in twice

counts() { frame_counts a; }
entries() { table_entries a; }
all_listed() { [ "$(entries)" = "$NEIGHBOURS" ]; }
# The figures follow a ring's block once it is handed on whole.
all_counted() {
  local received dropped
  read -r received dropped <<< "$(counts)"
  [ $((received + dropped)) -ge "$NEIGHBOURS" ]
}

# burst_at_start THREADS
burst_at_start() {
  local threads=$1 root=$WORK/a received dropped
  mkdir -p "$root"
  nsenter --net="/run/netns/$A" "$TAVD" --root "$root" --config "$WORK/a.conf" --receive-threads "$threads" \
    > "$WORK/a.log" 2>&1 &
  PID_a=$!
  ROOT_a=$root
  DAEMON_PIDS+=("$PID_a")
  DAEMON_ROOTS+=("$root")
  # Looked for without a pause: the rings are ready some tens of milliseconds later.
  local deadline=$(( $(date +%s%N) + 10000000000 ))
  until [ -e "$root/net/tav/traffic" ]; do
    [ "$(date +%s%N)" -lt "$deadline" ] || fail "$threads ring(s): files did not appear"
  done
  in_ns "$B" "$FRAME_TOOL" burst eth0 "$NEIGHBOURS" 200 0.3
  wait_until 10 all_listed || fail "$threads ring(s): the table holds $(entries) of $NEIGHBOURS"
  wait_until 5 all_counted || true
  read -r received dropped <<< "$(counts)"
  echo "$threads ring(s): sent $NEIGHBOURS, received $received, dropped $dropped"
  expect_eq "$threads ring(s): dropped" "$dropped" 0
  [ "$received" -ge "$NEIGHBOURS" ] && [ "$received" -le $((NEIGHBOURS + TWICE)) ] ||
    fail "$threads ring(s): $received frames received of $NEIGHBOURS sent"
  stop_daemon a
}

for threads in 1 2 4; do burst_at_start "$threads"; done
echo PASS
