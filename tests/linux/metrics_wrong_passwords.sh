#!/usr/bin/env bash
# /metrics with basic authentication against a cost-12 bcrypt hash (a fifth of a second a
# try) while uid 65534 sends wrong passwords from two addresses, eight connections each, as
# fast as the answers come: a scraper with the right password, from another address, gets
# every one of its scrapes answered within its timeout; the attackers are held (429) once
# past their share of bcrypt work; a wrong password from a fresh address is still refused
# with the challenge (401), and one with the right password is still let in.
. "$(dirname "$0")/lib.sh"
require_root_and_fuse
command -v curl >/dev/null || skip "needs curl"
[ -x /usr/bin/python3 ] || skip "needs /usr/bin/python3"

ATTACKER="$(dirname "$0")/wrong_passwords.py"
tools_reachable_by_others ATTACKER
# bcrypt, cost 12, of "scrape-secret".
HASH='$2b$12$8ZnhSRrrVHvKkd4SXfyX0OqA59H81PAHH2TN1RfHu6e6EEhUBy3wq'
printf '%s\n' "basic_auth_users:" "  prometheus: '$HASH'" > "$WORK/web.yml"
make_namespace A
write_config "$WORK/a.conf" "tavd.metrics_listen = 127.0.0.1:9464" "tavd.metrics_web_config = $WORK/web.yml" \
  "net.tav.tav_tlv_platform = Alpha" "net.tav.tav_hostname = alpha" "net.tav.tav_global_run = 1"
start_daemon a "$A" "$WORK/a.conf"

SCRAPE_TIMEOUT=2
# status SOURCE PASSWORD: the HTTP status of one scrape from that address.
status() {
  in_ns "$A" curl -s --interface "$1" --max-time "$SCRAPE_TIMEOUT" -u "prometheus:$2" -o "$WORK/body" \
    -w '%{http_code}' http://127.0.0.1:9464/metrics || true
}
wait_until 10 test "$(status 127.0.0.3 scrape-secret)" = 200 || fail "no first scrape"
# timed SOURCE PASSWORD: the status, then the milliseconds the scrape took.
timed() {
  local start got
  start=$(date +%s%N)
  got=$(status "$1" "$2")
  echo "$got $(( ($(date +%s%N) - start) / 1000000 ))"
}
quiet=0
for i in 1 2 3 4 5; do
  read -r got took < <(timed 127.0.0.3 scrape-secret)
  expect_eq "scrape $i before the wrong passwords" "$got" 200
  [ "$took" -le "$quiet" ] || quiet=$took
done

helper nsenter --net="/run/netns/$A" setpriv --reuid=65534 --regid=65534 --clear-groups \
  /usr/bin/python3 "$ATTACKER" 8 127.0.1.1,127.0.1.2 127.0.0.1 9464 > "$WORK/attacker"
attacker=$HELPER_PID
sleep 2  # every attacker's burst spent
slowest=0
for i in $(seq 1 12); do
  read -r got took < <(timed 127.0.0.3 scrape-secret)
  [ "$got" = 200 ] || fail "scrape $i during the wrong passwords: status '$got' after $took ms"
  grep -q '^tav_module_loaded 1$' "$WORK/body" || fail "scrape $i: not the metrics"
  [ "$took" -le "$slowest" ] || slowest=$took
  sleep 0.5
done
expect_eq "a wrong password from a fresh address" "$(status 127.0.2.1 wrong)" 401
expect_eq "the right one from another fresh address" "$(status 127.0.2.2 scrape-secret)" 200
kill -TERM "$attacker"
wait "$attacker" || fail "the attacker failed"
read -r _ requests _ refused _ held _ failed < "$WORK/attacker"
echo "wrong passwords: $requests answers, $refused refused after bcrypt, $held held;" \
  "slowest scrape $slowest ms meanwhile, $quiet ms before them"
[ "$held" -gt 0 ] || fail "no attacker was held: $(cat "$WORK/attacker")"
stop_daemon a
echo PASS
