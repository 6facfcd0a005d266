#!/usr/bin/env bash
# /metrics over TLS with basic authentication, switched on from tavd.conf alone
# (tavd.metrics_listen, tavd.metrics_web_config): Debian's Prometheus scrapes it with the
# right password and is refused with a wrong one or none; curl without credentials, with a
# wrong password or over plain HTTP gets nothing; "/" is a page naming /metrics; the
# connection deadlines hold before and after the TLS handshake; bad web configurations stop
# the start with a line naming the file, and on SIGHUP leave the one in force.
. "$(dirname "$0")/lib.sh"
. "$(dirname "$0")/prometheus_lib.sh"
require_root_and_fuse
command -v curl >/dev/null || skip "needs curl"
command -v openssl >/dev/null || skip "needs openssl"
command -v python3 >/dev/null || skip "needs python3"
ensure_prometheus_package

joined_pair 192.0.2.1/24 192.0.2.2/24

# A self-signed certificate for 127.0.0.1, and a second key that is not its.
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 -subj /CN=tavd-test \
  -addext subjectAltName=IP:127.0.0.1 -keyout "$WORK/key.pem" -out "$WORK/cert.pem" > "$WORK/openssl.log" 2>&1 ||
  fail "openssl made no certificate: $(tail -n 3 "$WORK/openssl.log")"
openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:prime256v1 -out "$WORK/other-key.pem" 2> /dev/null
# bcrypt hashes (cost 10 and 4) of "scrape-secret" and "new-secret", as htpasswd -B makes them.
HASH='$2b$10$2oVpD5uMb4zwY./I58RO.Ov5Ex82ykXUBLc8DDCNdHghE5y.HtNya'
NEW_HASH='$2y$04$Af7jQbSRcaQMO9X.LP/4YOfxuO9wxkikVEZja8SxhwYsYuRiFZV2O'
write_web() {
  printf '%s\n' "tls_server_config:" "  cert_file: cert.pem" "  key_file: ${2:-key.pem}" "basic_auth_users:" \
    "  prometheus: '$1'" > "$WORK/web.yml"
}
write_web "$HASH"
write_config "$WORK/a.conf" "tavd.metrics_listen = 127.0.0.1:9464" "tavd.metrics_web_config = $WORK/web.yml" \
  "net.tav.tav_tlv_platform = Alpha" "net.tav.tav_hostname = alpha" "net.tav.tav_timer = 5" \
  "net.tav.tav_global_run = 1"
# b's file names a metrics address that its command line overrides.
write_config "$WORK/b.conf" "tavd.metrics_listen = 127.0.0.1:9999" "net.tav.tav_tlv_platform = Beta" \
  "net.tav.tav_hostname = beta" "net.tav.tav_timer = 5" "net.tav.tav_global_run = 1"

# Bad web configurations: tavd exits with status 1 and one line naming the file, before it
# serves anything. Each case: the file's lines | what the error line holds.
bad_cases=(
  'tls_server_config:|  cert_file: missing.pem|  key_file: key.pem|cert_file: cannot read'
  'tls_server_config:|  cert_file: cert.pem|  key_file: other-key.pem|are not a certificate and its key'
  'tls_server_config:|  cert_file: cert.pem|web.yml:2: tls_server_config needs both cert_file and key_file'
  'basic_auth_users:|  prometheus: secret|web.yml:2: basic_auth_users: prometheus: not a bcrypt hash'
  'tls_server_config:|  client_ca_file: ca.pem|web.yml:2: tls_server_config: "client_ca_file" is not a key'
  'basic_auth_users: [a, b|web.yml:2: not YAML'
)
for c in "${bad_cases[@]}"; do
  IFS='|' read -r -a parts <<< "$c"
  printf '%s\n' "${parts[@]:0:${#parts[@]}-1}" > "$WORK/web.yml"
  want=${parts[-1]}
  status=0
  in_ns "$A" timeout 20 "$TAVD" --root "$WORK/bad" --config "$WORK/a.conf" > "$WORK/bad.out" 2>&1 || status=$?
  [ "$status" -eq 1 ] || fail "web.yml ${parts[*]}: exit status $status, not 1: $(cat "$WORK/bad.out")"
  grep -qF "tavd: $WORK/web.yml" "$WORK/bad.out" && grep -qF -- "$want" "$WORK/bad.out" ||
    fail "web.yml ${parts[*]}: the error does not say \"$want\": $(cat "$WORK/bad.out")"
done
write_config "$WORK/no-listen.conf" "tavd.metrics_web_config = $WORK/web.yml"
status=0
in_ns "$A" timeout 20 "$TAVD" --root "$WORK/bad" --config "$WORK/no-listen.conf" > "$WORK/bad.out" 2>&1 || status=$?
[ "$status" -eq 1 ] && grep -q 'needs a metrics address' "$WORK/bad.out" ||
  fail "a web configuration without an address: status $status: $(cat "$WORK/bad.out")"

write_web "$HASH"
start_daemon a "$A" "$WORK/a.conf"
start_daemon b "$B" "$WORK/b.conf" --metrics-listen 127.0.0.1:9465
# The start line comes a moment after the files serve.
wait_until 10 grep -q "metrics 127.0.0.1:9464 as $WORK/web.yml says" "$WORK/a.log" || fail "the start line: $(cat "$WORK/a.log")"
wait_until 10 grep -q "metrics 127.0.0.1:9465;" "$WORK/b.log" || fail "the command line does not win: $(cat "$WORK/b.log")"
# Without a web configuration: plain HTTP, and the page at / for anyone.
wait_until 10 in_ns "$B" curl -sf --max-time 5 -o "$WORK/page" http://127.0.0.1:9465/ || fail "no page at / of b"
grep -qF '<a href="/metrics">' "$WORK/page" || fail "the page at / does not name /metrics: $(cat "$WORK/page")"

URL=https://127.0.0.1:9464
# get PATH [CURL ARGS...]: the HTTP status; the body in $WORK/body, the headers in $WORK/headers.
get() {
  local path=$1
  shift
  in_ns "$A" curl -s --max-time 10 --cacert "$WORK/cert.pem" -D "$WORK/headers" -o "$WORK/body" \
    -w '%{http_code}' "$@" "$URL$path" || true
}
status_is() {
  local want=$1
  shift
  [ "$(get "$@")" = "$want" ]
}
wait_until 12 report_has "$ROOT_a" "Device ID: beta" || fail "a does not list b: $(report "$ROOT_a")"

# Who gets what: the status, and a line the body holds (the metrics, or the page).
access_cases=(
  '/metrics|-u prometheus:scrape-secret|200|tav_device_info{device_id="alpha",platform="Alpha"} 1'
  '/|-u prometheus:scrape-secret|200|<a href="/metrics">Metrics</a>'
  '/metrics|-u prometheus:wrong|401|'
  '/metrics|-u nobody:scrape-secret|401|'
  '/metrics||401|'
  '/||401|'
  '/nothing|-u prometheus:scrape-secret|404|'
)
for c in "${access_cases[@]}"; do
  IFS='|' read -r path credentials want_status want_line <<< "$c"
  # shellcheck disable=SC2086
  status=$(get "$path" $credentials)
  [ "$status" = "$want_status" ] || fail "$path ${credentials:-without credentials}: status $status, not $want_status"
  if [ "$want_status" = 401 ]; then
    grep -qi '^WWW-Authenticate: Basic realm="tavd"' "$WORK/headers" || fail "$path: 401 without a challenge"
    ! grep -q '^tav_' "$WORK/body" || fail "$path ${credentials:-without credentials}: metrics in a 401"
  fi
  [ -z "$want_line" ] || grep -qF -- "$want_line" "$WORK/body" || fail "$path: no line $want_line: $(head "$WORK/body")"
done
grep -qi '^Content-Type: text/html' <(get / -u prometheus:scrape-secret > /dev/null; cat "$WORK/headers") ||
  fail "the page at / is not HTML"
get /metrics -u prometheus:scrape-secret > /dev/null
check_exposition "$WORK/body"
# Plain HTTP to the TLS port gets no metrics.
in_ns "$A" curl -s --max-time 5 -u prometheus:scrape-secret -o "$WORK/plain" http://127.0.0.1:9464/metrics || true
! grep -q '^tav_' "$WORK/plain" 2>/dev/null || fail "metrics served over plain HTTP"

# Debian's Prometheus: over TLS with the password it scrapes the metrics; with a wrong one
# or none the target is down.
{
  echo "global: {scrape_interval: 2s, scrape_timeout: 2s}"
  echo "scrape_configs:"
  for job in "tav|scrape-secret" "tav_wrong|wrong" "tav_none|"; do
    echo "  - job_name: ${job%%|*}"
    echo "    scheme: https"
    echo "    tls_config: {ca_file: '$WORK/cert.pem'}"
    [ -z "${job#*|}" ] || echo "    basic_auth: {username: prometheus, password: '${job#*|}'}"
    echo "    static_configs: [{targets: ['127.0.0.1:9464']}]"
  done
} > "$WORK/prometheus.yml"
helper_in_ns "$A" prometheus --config.file="$WORK/prometheus.yml" --storage.tsdb.path="$WORK/tsdb" \
  --web.listen-address=127.0.0.1:9090 --log.level=warn > "$WORK/prometheus.log" 2>&1
# query EXPR: the values of its series as "job value" lines.
query() {
  in_ns "$A" curl -sf --max-time 5 --data-urlencode "query=$1" http://127.0.0.1:9090/api/v1/query |
    python3 -c 'import json, sys
for s in json.load(sys.stdin)["data"]["result"]:
    print(s["metric"].get("job", ""), s["value"][1])'
}
scraped() { [ "$(query 'count(up) by (job)' | wc -l)" -eq 3 ] && query 'tav_neighbours' | has -x 'tav 1'; }
wait_until 60 scraped || fail "Prometheus did not scrape the metrics over TLS: $(query up) $(tail -n 5 "$WORK/prometheus.log")"
query up | sort > "$WORK/up"
printf '%s\n' "tav 1" "tav_none 0" "tav_wrong 0" | diff - "$WORK/up" > /dev/null || fail "up: $(cat "$WORK/up")"
query 'tav_device_info' | has -x 'tav 1' || fail "no tav_device_info through Prometheus"

# A TCP connection that starts no TLS handshake, and one that completes it and sends no
# request: each is closed at the headers' deadline (5 s), with a margin.
closed_within() {
  local seconds=$1 start end
  shift
  start=$(date +%s)
  in_ns "$A" timeout $((seconds + 10)) "$@" > "$WORK/held.out" 2>&1 || true
  end=$(date +%s)
  [ $((end - start)) -le "$seconds" ] || fail "$*: still open after $((end - start)) s"
}
closed_within 12 bash -c 'exec 3<>/dev/tcp/127.0.0.1/9464; cat <&3'
closed_within 12 bash -c "openssl s_client -quiet -connect 127.0.0.1:9464 -CAfile '$WORK/cert.pem' < <(sleep 30)"
grep -q '^verify return:1' "$WORK/held.out" || fail "no TLS handshake with the held connection: $(cat "$WORK/held.out")"
[ "$(get /metrics -u prometheus:scrape-secret)" = 200 ] || fail "no scrape after the held connections"

# SIGHUP: a daemon option that now reads otherwise is said to wait for a restart.
sed -i 's/^tavd.metrics_listen = .*/tavd.metrics_listen = 127.0.0.1:9470/' "$WORK/a.conf"
kill -HUP "$PID_a"
wait_until 10 grep -q "a.conf:1: tavd.metrics_listen is read at start only; restart tavd" "$WORK/a.log" ||
  fail "a changed daemon option is not reported on SIGHUP: $(tail -n 5 "$WORK/a.log")"

# SIGHUP: a web configuration with an error leaves the one in force; a new password is
# served from then on, the old one refused. After set-up tavd reads the TLS files as its
# user (tav), so an operator who wants them read again makes them readable to it (the web
# configuration itself is opened by the privileged part).
chmod 711 "$WORK"
chgrp tav "$WORK/web.yml" "$WORK/cert.pem" "$WORK/key.pem"
chmod 640 "$WORK/web.yml" "$WORK/cert.pem" "$WORK/key.pem"
write_web 'not-a-hash'
kill -HUP "$PID_a"
wait_until 10 sh -c "grep -q 'not a bcrypt hash.*; the metrics keep the web configuration in force' '$WORK/a.log'" ||
  fail "a bad web configuration on SIGHUP is not reported: $(tail -n 5 "$WORK/a.log")"
[ "$(get /metrics -u prometheus:scrape-secret)" = 200 ] || fail "the password in force stopped working"
[ "$(get /metrics)" = 401 ] || fail "served without credentials after a bad reload"
write_web "$NEW_HASH"
kill -HUP "$PID_a"
wait_until 10 sh -c "grep -q 'read again; the metrics are served as it says' '$WORK/a.log'" ||
  fail "the new web configuration is not taken: $(tail -n 5 "$WORK/a.log")"
wait_until 10 status_is 200 /metrics -u prometheus:new-secret ||
  fail "the new password is refused"
[ "$(get /metrics -u prometheus:scrape-secret)" = 401 ] || fail "the old password still works"

stop_daemon a
stop_daemon b
echo PASS
