#!/usr/bin/env bash
# The receive rings hold what a full table sends while tavd does not run for a second:
# with the daemon stopped (SIGSTOP), every one of tav_max_neighbours neighbours sends an
# advertisement of 512 bytes at once, and then another, spread over the next second (all
# at the shortest interval). Once it goes on, every frame was received, none dropped, and
# the table is full. Cases: the default bound with two rings, the largest with one ring.
. "$(dirname "$0")/lib.sh"
. "$(dirname "$0")/tavctl_lib.sh"
require_root_and_fuse

joined_pair 192.0.2.1/24 ""
write_config "$WORK/a.conf" "net.tav.tav_tlv_platform = Stall" "net.tav.tav_global_run = 1"

counts() { frame_counts a; }
entries() { table_entries a; }
# all_counted BEFORE_RECEIVED BEFORE_DROPPED FRAMES: that many more were received or
# dropped (a ring's last block is handed over up to its retire time later).
all_counted() {
  local received dropped
  read -r received dropped <<< "$(counts)"
  [ $((received - $1 + dropped - $2)) -ge "$3" ]
}

# stall NEIGHBOURS THREADS
stall() {
  local neighbours=$1 threads=$2 sent=$(($1 * 2)) received_before dropped_before received dropped
  start_daemon a "$A" "$WORK/a.conf" --receive-threads "$threads" "tav_max_neighbours=$neighbours"
  read -r received_before dropped_before <<< "$(counts)"
  kill -STOP "$PID_a"
  in_ns "$B" "$FRAME_TOOL" burst eth0 "$neighbours" 512 0
  in_ns "$B" "$FRAME_TOOL" burst eth0 "$neighbours" 512 1
  kill -CONT "$PID_a"
  wait_until 10 all_counted "$received_before" "$dropped_before" "$sent" || true
  read -r received dropped <<< "$(counts)"
  received=$((received - received_before))
  dropped=$((dropped - dropped_before))
  echo "$neighbours neighbours, $threads ring(s): sent $sent, received $received, dropped $dropped"
  expect_eq "dropped with $neighbours neighbours" "$dropped" 0
  expect_eq "received with $neighbours neighbours" "$received" "$sent"
  wait_until 5 test "$(entries)" = "$neighbours" || fail "the table holds $(entries) of $neighbours"
  stop_daemon a
}

stall 256 2
stall 4096 1
echo PASS
