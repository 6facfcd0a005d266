#!/usr/bin/env bash
# What users other than root can make tavd hold through the control socket stays within
# a few MB, RSS measured before, while and after they try, and root is served meanwhile:
#   many requests in one write, nothing read: one answer at a time per client, and only
#     while the user's output is within its budget; root's request still answered
#   monitors that never read while events flow: their queues stop at the budgets, and a
#     root monitor reading alongside loses no event
. "$(dirname "$0")/lib.sh"
. "$(dirname "$0")/tavctl_lib.sh"
require_root_and_fuse
needs setpriv util-linux

joined_pair "" ""
write_config "$WORK/a.conf" "net.tav.tav_tlv_platform = Budget" "net.tav.tav_global_run = 1"
# One user's output budget (2 MiB, and one answer past it), with room for what the
# allocator keeps; under AddressSanitizer (no quarantine) shadow pages come on top. An
# event's line is held once for all the monitors it waits for.
rss_margin 6144
start_daemon a "$A" "$WORK/a.conf"
. "$(dirname "$0")/control_lib.sh"
listed() { grep -c '^Device ID: ' "$ROOT_a/net/tav/cache_dump" || true; }
listed_are() { [ "$(listed)" -eq "$1" ]; }
# hold_all UID COUNT REPEAT LINE: as hold, and the daemon keeps every one.
hold_all() {
  hold "$@"
  expect_eq "uid $1's clients held" "$HELD" "$2"
}
# check_rss ROW BEFORE DURING AFTER
check_rss() {
  echo "$1: RSS before $2 kB, during $3 kB, after $4 kB"
  [ $(($3 - $2)) -le "$RSS_MARGIN_KB" ] || fail "$1: RSS grew by $(($3 - $2)) kB while they tried"
  [ $(($4 - $2)) -le "$RSS_MARGIN_KB" ] || fail "$1: RSS $(($4 - $2)) kB above its start after they left"
}

# 256 neighbours whose entries are long: one neighbours answer is about 360 kB.
in_ns "$B" "$FRAME_TOOL" neighbours eth0 256
wait_until 10 listed_are 256 || fail "the table did not take 256 neighbours: $(listed)"
tavctl_at a neighbours --json > /dev/null  # the answer's allocations made once

# Row 1: 8 clients, each 150 neighbours requests in one write, reading nothing.
before=$(rss_kb)
hold_all 65534 8 150 '{"command":"neighbours"}'
sleep 2
during=$(rss_kb)
answer=$(tavctl_at a neighbours --json) || fail "root's neighbours request failed while they held"
[ "$(grep -o '"device_id":' <<< "$answer" | wc -l)" -eq 256 ] || fail "root's answer lacks neighbours"
release
check_rss "requests unread" "$before" "$during" "$(rss_kb)"

# Row 2: 31 monitors of two users that never read, and root's monitor reading; every
# round is 512 events.
# Frames that tavd takes before it has seen the link back up are not learnt: each round's
# one-shot frames wait for that.
seen_up() { tavctl_at a status | has -F "$(printf 'eth0\teth0\ton\tup\t')"; }
link_back() {
  ip -n "$A" link set eth0 up
  wait_until 5 seen_up || fail "eth0 not seen up again"
}
# round N: 256 neighbours added, then taken away with their interface.
round() {
  in_ns "$B" "$FRAME_TOOL" neighbours eth0 256
  wait_until 10 listed_are 256 || fail "round $1: the table did not take 256 neighbours: $(listed)"
  ip -n "$A" link set eth0 down
  wait_until 10 listed_are 0 || fail "round $1: the neighbours stayed"
  link_back
}
ROUNDS=3
ip -n "$A" link set eth0 down
wait_until 5 listed_are 0 || fail "the neighbours stayed after their interface went down"
link_back
"$TAVCTL" --root "$ROOT_a" monitor --json > "$WORK/root-monitor.json" &
ROOT_MONITOR=$!
HELPER_PIDS+=("$ROOT_MONITOR")
wait_until 5 clients_are 2 || fail "root's monitor did not connect"
# Root's monitor alone first, so that the event queue's fixed ring is resident already.
round 0
hold_all 65534 15 1 '{"command":"monitor"}'
hold_all 65533 16 1 '{"command":"monitor"}'
wait_until 5 clients_are 33 || fail "the monitors did not connect: $(clients) clients"
before=$(rss_kb)
for n in $(seq 1 "$ROUNDS"); do round "$n"; done
count() { grep -c "\"event\":\"$1\"" "$WORK/root-monitor.json" || true; }
heard_all() { [ "$(count added)" -eq $(((ROUNDS + 1) * 256)) ] && [ "$(count removed)" -eq $(((ROUNDS + 1) * 256)) ]; }
wait_until 10 heard_all || true
during=$(rss_kb)
lost=$(count lost)
echo "root's monitor: $(count added) added, $(count removed) removed, $lost lost lines"
expect_eq "lost lines at root's monitor" "$lost" 0
# Their own stalled monitors hold up no request of theirs (uid 65534 has one place left).
$(as 65534) "$TAVCTL" --root "$ROOT_a" status > /dev/null || fail "uid 65534's status failed beside its monitors"
heard_all || fail "root's monitor missed events: $(count added) added, $(count removed) removed"
HOLDERS+=("$ROOT_MONITOR")
release
check_rss "monitors unread" "$before" "$during" "$(rss_kb)"
stop_daemon a
echo PASS
