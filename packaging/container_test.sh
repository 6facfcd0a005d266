#!/usr/bin/env bash
# The Debian package under a real systemd: two booted Debian 12 containers with the package
# installed, in two network namespaces joined by a veth pair. Each one's tavd runs as the
# packaged unit starts it and lists the other as a neighbour; inside, a user other than root
# reads the reports and runs tavctl status, root changes a setting and reloads the unit,
# a restart of the unit leaves no dead mount behind, the metrics switched on in tavd.conf
# serve over TLS with a password under the sandbox, and systemd-analyze security rates
# the unit.
#
# The container root (debootstrap from the Debian mirror that apt uses here) is made once
# and kept in a cache directory keyed by what goes into it (TAV_CONTAINER_CACHE, default
# /var/cache/tav-test); each container runs on an overlay of it. The package is built from
# a copy of this tree unless TAV_DEB names one. Needs root and network access to the
# mirror for the first run; exits 77 (skipped) without root or /dev/fuse. Keeps its work
# directory when KEEP_CONTAINER_TEST is set. Every step has a time bound of its own, well
# inside ctest's, so that the cleanup runs however the test ends (but for a SIGKILL).
set -euo pipefail

SRC=$(cd "$(dirname "$0")/.." && pwd)
STARTED=$SECONDS
SUITE=bookworm
INCLUDE=systemd,systemd-sysv,dbus,iproute2,fuse3
CACHE=${TAV_CONTAINER_CACHE:-/var/cache/tav-test}
# Change the last word to make the cached root again with the same packages.
STAMP=$(echo "$SUITE minbase $INCLUDE apt-lists 1" | sha256sum | cut -c1-12)
BASE=$CACHE/$SUITE-$STAMP
EXPOSURE_MOST=${TAV_EXPOSURE_MOST:-2.0}  # systemd-analyze security's figure for the unit; empty: any
BOOT_TIMEOUT=90

if [ "$(id -u)" -ne 0 ]; then
  echo "skipped: the container test runs as root"
  exit 77
fi
[ -c /dev/fuse ] || { echo "skipped: no /dev/fuse"; exit 77; }

WORK=$(mktemp -d /tmp/tav-container.XXXXXX)
TAG=tavct$$
NSPAWN_PIDS=()
MERGED=()
NAMESPACES=()
declare -A SYSTEMD_PID  # container name -> its systemd, as this machine numbers it

# Stops each container (its systemd powers off on SIGTERM to nspawn; SIGKILL after 20 s),
# then its overlay and its namespace.
cleanup() {
  local pid dir ns
  for pid in "${NSPAWN_PIDS[@]:-}"; do
    [ -n "$pid" ] && kill -TERM "$pid" 2> /dev/null || true
  done
  for pid in "${NSPAWN_PIDS[@]:-}"; do
    [ -n "$pid" ] || continue
    for _ in $(seq 1 100); do
      kill -0 "$pid" 2> /dev/null || break
      sleep 0.2
    done
    kill -KILL "$pid" 2> /dev/null || true
    wait "$pid" 2> /dev/null || true
  done
  for dir in "${MERGED[@]:-}"; do
    [ -n "$dir" ] && umount -R "$dir" 2> /dev/null || true
  done
  for ns in "${NAMESPACES[@]:-}"; do
    [ -n "$ns" ] && ip netns delete "$ns" 2> /dev/null || true
  done
  if [ -n "${KEEP_CONTAINER_TEST:-}" ]; then
    echo "kept: $WORK"
  else
    rm -rf "$WORK"
  fi
}
trap cleanup EXIT
trap 'exit 130' INT TERM

FAILURES=0
fail() {
  echo "FAIL: $*"
  FAILURES=$((FAILURES + 1))
}
ok() { echo "ok   $*"; }
die() {
  echo "FAIL: $*"
  local log
  for log in "$WORK"/*.log; do
    [ -f "$log" ] && { echo "--- $log"; tail -n 30 "$log"; }
  done
  exit 1
}

. "$SRC/packaging/deb_build.sh"
. "$SRC/tests/support/has.sh"
install_missing debootstrap systemd-container iproute2 util-linux procps

# The main Debian archive as apt uses it here: the first URI of a deb source for the
# suite itself (not its -updates or -security), from sources.list or sources.list.d.
debian_mirror() {
  {
    awk -v suite="$SUITE" '
      /^[[:space:]]*$/ { if (uris != "" && suites ~ ("(^| )" suite "( |$)") && types ~ /deb( |$)/) print uris; uris = suites = types = ""; next }
      /^URIs:/ { uris = $2 }
      /^Suites:/ { $1 = ""; suites = $0 " " }
      /^Types:/ { $1 = ""; types = $0 " " }
      END { if (uris != "" && suites ~ ("(^| )" suite "( |$)") && types ~ /deb( |$)/) print uris }
    ' /etc/apt/sources.list.d/*.sources 2> /dev/null
    grep -hE "^[[:space:]]*deb[[:space:]]" /etc/apt/sources.list /etc/apt/sources.list.d/*.list 2> /dev/null |
      sed -E 's/\[[^]]*\]//' | awk -v suite="$SUITE" '$3 == suite { print $2 }' || true
  } | head -1
}

# The cached root, made once: debootstrap, then the package lists, so that apt inside
# can resolve the package's dependencies. Made under a lock beside a temporary name.
make_base() {
  [ -f "$BASE/.complete" ] && return 0
  mkdir -p "$CACHE"
  exec 9> "$CACHE/lock"
  flock 9
  if [ ! -f "$BASE/.complete" ]; then
    local mirror started=$SECONDS
    mirror=$(debian_mirror)
    [ -n "$mirror" ] || die "no Debian mirror for $SUITE in /etc/apt/sources.list{,.d}"
    echo "making the container root $BASE from $mirror (log: $WORK/debootstrap.log)"
    rm -rf "$BASE.tmp"
    timeout 900 debootstrap --variant=minbase --include="$INCLUDE" "$SUITE" "$BASE.tmp" "$mirror" \
      > "$WORK/debootstrap.log" 2>&1 || die "debootstrap"
    timeout 300 chroot "$BASE.tmp" apt-get update -qq > "$WORK/apt-update.log" 2>&1 || die "apt-get update in the root"
    chroot "$BASE.tmp" apt-get clean
    touch "$BASE.tmp/.complete"
    mv "$BASE.tmp" "$BASE"
    ok "container root made ($((SECONDS - started)) s)"
  fi
  flock -u 9
  exec 9>&-
}

# make_container NAME NS: an overlay of the cached root with the package installed,
# booted in the network namespace NS with CAP_NET_ADMIN, which nspawn keeps by default only
# for a network of its own making.
make_container() {
  local name=$1 ns=$2 dir=$WORK/$1 pid=
  mkdir -p "$dir/upper" "$dir/work" "$dir/root"
  mount -t overlay overlay -o "lowerdir=$BASE,upperdir=$dir/upper,workdir=$dir/work" "$dir/root"
  MERGED+=("$dir/root")
  cp "$DEB" "$dir/root/"
  echo "$name" > "$dir/root/etc/hostname"  # debootstrap copied this machine's
  timeout 300 chroot "$dir/root" env DEBIAN_FRONTEND=noninteractive apt-get install -y -q "./$(basename "$DEB")" \
    > "$WORK/$name-install.log" 2>&1 || die "apt-get install of the package in $name"
  systemd-nspawn -q -b --keep-unit --register=no -D "$dir/root" --machine="$name" \
    --network-namespace-path="/run/netns/$ns" --bind=/dev/fuse --property=DeviceAllow='/dev/fuse rw' \
    --capability=CAP_NET_ADMIN \
    < /dev/null > "$WORK/$name-console.log" 2>&1 &
  NSPAWN_PIDS+=($!)
  local nspawn=$!
  for _ in $(seq 1 $((BOOT_TIMEOUT * 5))); do
    pid=$(pgrep -P "$nspawn" -x systemd || true)
    [ -n "$pid" ] && break
    kill -0 "$nspawn" 2> /dev/null || die "systemd-nspawn for $name ended"
    sleep 0.2
  done
  [ -n "$pid" ] || die "no systemd in $name"
  SYSTEMD_PID[$name]=$pid
  local state
  state=$(in_container "$name" timeout "$BOOT_TIMEOUT" systemctl is-system-running --wait 2>&1 || true)
  case $state in
    running | degraded) ;;
    *) die "$name did not boot: $state" ;;
  esac
  in_container "$name" timeout 30 sh -c 'while ! systemctl is-active -q tavd; do
      systemctl is-failed -q tavd && exit 1; sleep 0.2; done' ||
    { in_container "$name" journalctl -b -u tavd --no-pager | tail -30; die "tavd is not active in $name"; }
}

# in_container NAME COMMAND...: runs COMMAND in all of the container's namespaces.
in_container() {
  local pid=${SYSTEMD_PID[$1]}
  shift
  nsenter -t "$pid" -a "$@"
}

# lists NAME OTHER: NAME's tavd reports the container OTHER as a neighbour within 20 s.
lists() {
  in_container "$1" timeout 20 sh -c "until grep -qxF 'Device ID: $2' /run/tav/net/tav/cache_dump; do sleep 0.2; done"
}

# fuse_mounts NAME: the FUSE mounts at /run/tav that PID 1 of the container sees.
fuse_mounts() {
  in_container "$1" awk '$2 == "/run/tav" && $3 ~ /^fuse/' /proc/1/mounts | wc -l
}

NOBODY=(setpriv --reuid=65534 --regid=65534 --clear-groups)

# 1. The root and the package.
make_base
if [ -n "${TAV_DEB:-}" ]; then
  DEB=$(readlink -f "$TAV_DEB")
else
  build_deb "$SRC" "$WORK"
fi
TOPOLOGY_DEB=$(ls "$(dirname "$DEB")"/tav-topology_*.deb 2> /dev/null | head -1 || true)
ok "package $(basename "$DEB") ($((SECONDS - STARTED)) s so far)"

# 2. Two namespaces joined by a veth pair; A boots first, so that B's first advertisement
# finds A's tavd listening.
NS_A=${TAG}a
NS_B=${TAG}b
for ns in "$NS_A" "$NS_B"; do
  ip netns add "$ns"
  NAMESPACES+=("$ns")
  ip -n "$ns" link set lo up
done
ip link add eth0 netns "$NS_A" type veth peer name eth0 netns "$NS_B"
ip -n "$NS_A" link set eth0 up
ip -n "$NS_B" link set eth0 up
A=${TAG}-a
B=${TAG}-b
make_container "$A" "$NS_A"
make_container "$B" "$NS_B"
ok "two containers booted, tavd active in both ($((SECONDS - STARTED)) s so far)"

if lists "$A" "$B"; then ok "$A lists $B"; else fail "$A does not list $B"; fi

# 3. What users do inside: a user other than root reads the reports and the status.
if out=$(in_container "$A" "${NOBODY[@]}" cat /run/tav/net/tav/cache_dump 2>&1) && grep -qF "Device ID: $B" <<< "$out"; then
  ok "a user other than root reads cache_dump"
else
  echo "$out"
  fail "a user other than root cannot read cache_dump"
fi
if out=$(in_container "$A" "${NOBODY[@]}" tavctl status 2>&1); then
  ok "a user other than root runs tavctl status"
  sed 's/^/     /' <<< "$out"
else
  echo "$out"
  fail "tavctl status as a user other than root"
fi

# Root changes a setting, and a reload of the unit reads the settings file again without
# undoing what the file does not name.
if in_container "$A" tavctl set timer 30 > "$WORK/set.log" 2>&1 &&
    [ "$(in_container "$A" cat /run/tav/sys/net/tav/tav_timer)" = 30 ]; then
  ok "root: tavctl set timer 30"
else
  cat "$WORK/set.log"
  fail "root: tavctl set timer 30"
fi
if in_container "$A" systemctl reload tavd && sleep 1 && in_container "$A" systemctl is-active -q tavd &&
    in_container "$A" journalctl -b -u tavd --no-pager | has 'tav_timer'; then
  ok "systemctl reload tavd: the settings file is read again"
else
  in_container "$A" journalctl -b -u tavd --no-pager | tail -20
  fail "systemctl reload tavd"
fi

# 4. A restart: one live mount at /run/tav afterwards, as PID 1 sees it, and the new
# daemon advertises at once, so that B lists A.
if in_container "$A" systemctl restart tavd && in_container "$A" systemctl is-active -q tavd &&
    [ "$(fuse_mounts "$A")" = 1 ] && in_container "$A" timeout 5 stat -f /run/tav > /dev/null; then
  ok "systemctl restart tavd: one live mount at /run/tav"
else
  in_container "$A" grep /run/tav /proc/1/mounts || true
  in_container "$A" journalctl -b -u tavd --no-pager | tail -20
  fail "systemctl restart tavd left $(fuse_mounts "$A") FUSE mounts at /run/tav or a dead one"
fi
if lists "$B" "$A"; then ok "$B lists $A"; else fail "$B does not list $A"; fi
# The restart forgot nothing: the neighbour table came back from the state file under the
# sandbox, before B's next advertisement.
if in_container "$A" grep -qxF "Device ID: $B" /run/tav/net/tav/cache_dump &&
    in_container "$A" journalctl -b -u tavd --no-pager | has 'neighbour state restored: [1-9]'; then
  ok "after the restart $A still lists $B: the neighbour table was restored"
else
  in_container "$A" journalctl -b -u tavd --no-pager | tail -25
  fail "after the restart $A lost its neighbour table"
fi

# A daemon that dies (SIGKILL) is started again by the unit, on a fresh mount: the store
# kept no copy of the old descriptor that would hold the dead mount alive.
old_pid=$(in_container "$A" systemctl show -p MainPID --value tavd)
in_container "$A" kill -KILL "$old_pid"
restarted() {
  local pid
  pid=$(in_container "$A" systemctl show -p MainPID --value tavd)
  [ "$pid" != 0 ] && [ "$pid" != "$old_pid" ] && in_container "$A" systemctl is-active -q tavd
}
for _ in $(seq 1 100); do
  restarted && break
  sleep 0.2
done
if restarted && [ "$(fuse_mounts "$A")" = 1 ] &&
    [ "$(in_container "$A" timeout 5 cat /run/tav/sys/net/tav/tav_hostname)" = "$A" ] &&
    in_container "$A" journalctl -b -t tavd -o cat --no-pager |
      grep -q 'detached the mount at /run/tav left by a tavd that ended with signal (killed KILL)'; then
  ok "a killed tavd is started again on one live mount, its dead one detached and said so"
else
  in_container "$A" journalctl -b -u tavd --no-pager | tail -20
  fail "a killed tavd: not active again, or $(fuse_mounts "$A") FUSE mounts at /run/tav, or not served"
fi

# The daemon as the unit confines it: the process that parses (MainPID) runs as the
# system user tav with no capability, an empty bounding set, no new privileges and two
# system-call filters (systemd's and its own); its privileged part stays root, with no
# capability either (the mount step made the mount).
pid=$(in_container "$A" systemctl show -p MainPID --value tavd)
tav_uid=$(in_container "$A" id -u tav)
confinement() {
  in_container "$A" cat "/proc/$1/status" |
    awk '$1 ~ /^(Uid|CapEff|CapBnd|NoNewPrivs|Seccomp):$/ { printf "%s %s ", $1, $2 }'
}
confined=$(confinement "$pid")
echo "     tavd (pid $pid): $confined"
if [ "$confined" = "Uid: $tav_uid CapEff: 0000000000000000 CapBnd: 0000000000000000 NoNewPrivs: 1 Seccomp: 2 " ]; then
  ok "tavd parses as user tav (uid $tav_uid) with no capability, no new privileges, a system-call filter"
else
  fail "tavd is not confined as the unit and the drop say"
fi
part=$(in_container "$A" ps -o pid= --ppid "$pid" | tr -d ' ')
part_confined=$(confinement "$part")
echo "     its privileged part (pid $part): $part_confined"
if [ "$part_confined" = "Uid: 0 CapEff: 0000000000000000 CapBnd: 0000000000000000 NoNewPrivs: 1 Seccomp: 2 " ]; then
  ok "the privileged part: root without capabilities"
else
  fail "the privileged part is not confined as the unit says"
fi

# The metrics switched on as tavd.conf says, by one edit: the line uncommented, a restart.
# No drop-in: the mount step binds the listener and hands it over, the sandbox keeps
# allowing no IP socket, and the start line says where the metrics are served.
scrape_b() {  # scrape_b SCHEME CURL-OPTION...: the HTTP status of a scrape of B's /metrics
  local scheme=$1
  shift
  nsenter -t "${SYSTEMD_PID[$B]}" -n curl -s --max-time 5 -o "$WORK/metrics.txt" -w '%{http_code}' "$@" \
    "$scheme://127.0.0.1:9464/metrics" || true
}
mark_journal() { in_container "$1" journalctl -n 0 --show-cursor --no-pager -q | sed -n 's/^-- cursor: //p' > "$2"; }
# journal_since NAME CURSOR-FILE [OPTION...]: the unit's journal in NAME since the cursor
# saved in the file; with -t tavd, tavd's own lines instead, which include those of the
# short steps that the journal may not tie to the unit.
journal_since() {
  local unit=(-u tavd)
  [ "${3:-}" = -t ] && unit=()
  in_container "$1" journalctl "${unit[@]}" -o cat --no-pager --after-cursor "$(cat "$2")" "${@:3}"
}
# journal_shows NAME CURSOR-FILE PATTERN: the unit's journal since the cursor shows the
# pattern within 5 s. tavd's start line follows its READY=1, which ends systemctl's wait.
journal_shows() {
  local tries=25
  until journal_since "$1" "$2" | has -- "$3"; do
    tries=$((tries - 1))
    [ "$tries" -gt 0 ] || return 1
    sleep 0.2
  done
}
in_container "$B" sed -i 's/^#tavd\.metrics_listen = 127\.0\.0\.1:9464$/tavd.metrics_listen = 127.0.0.1:9464/' /etc/tav/tavd.conf
mark_journal "$B" "$WORK/cursor"
if in_container "$B" grep -qx 'tavd.metrics_listen = 127.0.0.1:9464' /etc/tav/tavd.conf &&
    ! in_container "$B" test -d /etc/systemd/system/tavd.service.d &&
    in_container "$B" systemctl restart tavd && [ "$(scrape_b http)" = 200 ] &&
    grep -q '^tav_packets_input_total' "$WORK/metrics.txt" &&
    journal_shows "$B" "$WORK/cursor" 'serving .*; metrics 127\.0\.0\.1:9464;'; then
  ok "metrics by one edit of tavd.conf: /metrics answers, the start line names 127.0.0.1:9464"
else
  journal_since "$B" "$WORK/cursor" | tail -10
  fail "metrics by one edit of tavd.conf: no /metrics, or the start line does not name it"
fi
security=$(in_container "$B" systemd-analyze security --no-pager tavd 2>&1 || true)
# What B's tavd logged until now, before the rows that make it fail on purpose.
complaints_b=$(in_container "$B" journalctl -b -t tavd -o cat --no-pager | grep -iE 'warn|error|denied|cannot|fail' || true)

# A listener the sandbox refuses (an address on the command line of a drop-in, which the
# mount step does not read) says so in words, and the start line does not claim it.
in_container "$B" mkdir -p /etc/systemd/system/tavd.service.d
printf '[Service]\nExecStart=\nExecStart=%s --metrics-listen 127.0.0.1:9465\n' \
  "$(in_container "$B" systemctl show -p ExecStart --value tavd | sed -nE 's/.*argv\[\]=([^;]*) ;.*/\1/p')" |
  in_container "$B" tee /etc/systemd/system/tavd.service.d/metrics.conf > /dev/null
in_container "$B" systemctl daemon-reload
mark_journal "$B" "$WORK/cursor"
if in_container "$B" systemctl restart tavd && sleep 0.5 &&
    journal_since "$B" "$WORK/cursor" | has 'not served at 127\.0\.0\.1:9465: the sandbox lets this process make no IP socket' &&
    journal_shows "$B" "$WORK/cursor" 'serving .*; metrics not served (see above);'; then
  ok "a listener the sandbox refuses: said in words, not named on the start line"
else
  journal_since "$B" "$WORK/cursor" | tail -10
  fail "a listener the sandbox refuses is not told as such"
fi
in_container "$B" rm -r /etc/systemd/system/tavd.service.d
in_container "$B" systemctl daemon-reload

# The metrics over TLS with a password, as the web configuration tavd.conf names says;
# this machine's curl in the container's network namespace scrapes them.
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 -subj /CN=tavd \
  -addext subjectAltName=IP:127.0.0.1 -keyout "$WORK/metrics.key" -out "$WORK/metrics.crt" > /dev/null 2>&1
for f in metrics.key metrics.crt; do in_container "$B" tee "/etc/tav/$f" < "$WORK/$f" > /dev/null; done
printf '%s\n' 'tls_server_config: {cert_file: metrics.crt, key_file: metrics.key}' \
  "basic_auth_users: {prometheus: '\$2b\$04\$lBL2q3hX2N3OAKxYPn12dungg7syZogRW/Lb0SZvTDpxo0dlBAcFS'}" |
  in_container "$B" tee /etc/tav/web.yml > /dev/null
echo "tavd.metrics_web_config = /etc/tav/web.yml" | in_container "$B" tee -a /etc/tav/tavd.conf > /dev/null
if in_container "$B" systemctl restart tavd && sleep 1 &&
    [ "$(scrape_b https --cacert "$WORK/metrics.crt" -u prometheus:other)" = 200 ] &&
    grep -q '^tav_packets_input_total' "$WORK/metrics.txt" &&
    [ "$(scrape_b https --cacert "$WORK/metrics.crt" -u prometheus:wrong)" = 401 ]; then
  ok "tavd.conf with tavd.metrics_listen and a web configuration: /metrics over TLS, a wrong password refused"
else
  in_container "$B" journalctl -b -u tavd --no-pager | tail -10
  fail "tavd.conf with tavd.metrics_listen and a web configuration: no /metrics over TLS"
fi

# A port taken when the mount step binds: the daemon gets the socket unbound, serves the
# rest, and binds it once the port is free; the start line does not claim the metrics.
in_container "$B" systemctl stop tavd
nsenter -t "${SYSTEMD_PID[$B]}" -n python3 -c 'import socket, time
s = socket.socket(); s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
s.bind(("127.0.0.1", 9464)); s.listen(); time.sleep(6)' &
squatter=$!
sleep 0.5
mark_journal "$B" "$WORK/cursor"
in_container "$B" systemctl start tavd || true
wait "$squatter" || true
served=0
for _ in $(seq 1 40); do
  [ "$(scrape_b https --cacert "$WORK/metrics.crt" -u prometheus:other)" = 200 ] && { served=1; break; }
  sleep 0.5
done
taken_log=$(journal_since "$B" "$WORK/cursor" -t tavd)
# (The step's line is looked for in the whole boot: the journal may order a short step's
# line before a cursor taken ahead of it.)
if in_container "$B" systemctl is-active -q tavd &&
    in_container "$B" journalctl -b -t tavd -o cat --no-pager | has 'metrics: 127.0.0.1:9464 cannot be bound now' &&
    grep -q 'metrics not served (see above)' <<< "$taken_log" && [ $served -eq 1 ]; then
  ok "a metrics port taken at start: tavd runs, says so, and serves the metrics once the port is free"
else
  echo "$taken_log" | tail -12
  fail "a metrics port taken at start: not served once the port was free"
fi

# A normal stop and start tell nothing that reads as a fault, and leave nothing mounted.
mark_journal "$A" "$WORK/cursor"
if in_container "$A" systemctl stop tavd && [ "$(fuse_mounts "$A")" = 0 ]; then
  ok "systemctl stop tavd: nothing left mounted at /run/tav"
else
  in_container "$A" grep /run/tav /proc/1/mounts || true
  fail "systemctl stop tavd left a mount at /run/tav"
fi
in_container "$A" systemctl start tavd
if faults=$(journal_since "$A" "$WORK/cursor" -t tavd | grep -iE 'gone|dead|detached|warn|error|cannot|fail'); then
  sed 's/^/     /' <<< "$faults"
  fail "a normal stop and start logged lines that read as faults"
else
  ok "a normal stop and start log nothing that reads as a fault"
fi

# 5. The unit's rating by systemd's own measure: the running unit's, without and with the
# metrics, and the installed unit file's own.
rate() {  # rate WHAT SECURITY-OUTPUT
  local exposure
  exposure=$(sed -nE 's/.*Overall exposure level for tavd.service: ([0-9.]+).*/\1/p' <<< "$2")
  if [ -z "$exposure" ]; then
    echo "$2"
    fail "systemd-analyze security ($1) printed no exposure"
    return
  fi
  ok "systemd-analyze security, $1: exposure $exposure"
  if [ -n "$EXPOSURE_MOST" ] && awk -v e="$exposure" -v m="$EXPOSURE_MOST" 'BEGIN { exit !(e > m) }'; then
    grep -E '^ *✗' <<< "$2" | sed 's/^/     /' || true
    fail "the exposure $exposure ($1) exceeds $EXPOSURE_MOST"
  fi
}
rate "the running unit" "$(in_container "$A" systemd-analyze security --no-pager tavd 2>&1 || true)"
rate "the running unit with the metrics on" "$security"
rate "the unit file (--offline=true)" \
  "$(in_container "$A" systemd-analyze security --offline=true --no-pager /lib/systemd/system/tavd.service 2>&1 || true)"
# What tavd itself logged in either container: no warning or error (in B, until the rows
# that make it fail on purpose).
complaints_a=$(in_container "$A" journalctl -b -t tavd -o cat --no-pager | grep -iE 'warn|error|denied|cannot|fail' || true)
for name in A B; do
  complaints=complaints_${name,,}
  if [ -n "${!complaints}" ]; then
    sed 's/^/     /' <<< "${!complaints}"
    fail "tavd in container $name logged warnings or errors"
  fi
done

# 6. A start that fails never wedges the unit: whatever ends it, before the mount (a mistake
# that the check step finds with its line) or after it (the daemon's own command line),
# the restart fails in a few seconds, nothing waits on a dead mount (no process in state D,
# stat -f of the mount point answers), nothing stays mounted, and once the file is mended
# the unit comes back by itself (Restart=), on one mount.
wedge_row() {  # wedge_row WHAT EXPECTED-LOG-TEXT BREAK MEND
  local what=$1 expected=$2 took stuck
  mark_journal "$B" "$WORK/cursor"
  in_container "$B" sh -c "$3"
  local started=$SECONDS
  if in_container "$B" timeout 60 systemctl restart tavd 2> /dev/null; then
    fail "$what: the unit started"
    in_container "$B" sh -c "$4"
    return
  fi
  took=$((SECONDS - started))
  sleep 3  # an automatic restart has run meanwhile
  stuck=$(in_container "$B" ps -eo stat=,pid=,args= | awk '$1 ~ /^D/' || true)
  local statfs=0
  in_container "$B" timeout 3 stat -f /run/tav > /dev/null 2>&1 || statfs=$?
  if [ "$took" -le 5 ] && ! in_container "$B" systemctl is-active -q tavd && [ -z "$stuck" ] &&
      [ $statfs -ne 124 ] && [ "$(fuse_mounts "$B")" = 0 ] && journal_since "$B" "$WORK/cursor" -t tavd | has -F -- "$2"; then
    ok "$what: the restart failed in $took s with \"$2\", nothing waits on /run/tav, nothing mounted"
  else
    echo "     restart took $took s; in state D: ${stuck:-none}; stat -f: $statfs; $(fuse_mounts "$B") FUSE mounts"
    journal_since "$B" "$WORK/cursor" | tail -15
    fail "$what: the failed start wedged the unit or did not say why"
  fi
  in_container "$B" sh -c "$4"
  started=$SECONDS
  local back=0
  for _ in $(seq 1 50); do
    if in_container "$B" systemctl is-active -q tavd &&
        [ "$(in_container "$B" timeout 2 cat /run/tav/sys/net/tav/tav_hostname 2> /dev/null)" = "$B" ]; then
      back=1
      break
    fi
    sleep 0.2
  done
  if [ $back -eq 1 ] && [ "$(fuse_mounts "$B")" = 1 ]; then
    ok "$what mended: the unit came back by itself in $((SECONDS - started)) s, on one mount"
  else
    in_container "$B" systemctl status --no-pager tavd | tail -15 || true
    fail "$what mended: the unit did not come back by itself within 10 s on one mount ($(fuse_mounts "$B") mounts)"
  fi
}
wedge_row "a bad settings line" \
  "/etc/tav/tavd.conf:$(($(in_container "$B" sh -c 'wc -l < /etc/tav/tavd.conf') + 1)): expected NAME = VALUE" \
  'cp /etc/tav/tavd.conf /tmp/tavd.conf && echo "net.tav.tav_timer 30" >> /etc/tav/tavd.conf' \
  'cp /tmp/tavd.conf /etc/tav/tavd.conf'
wedge_row "a bad web configuration" "/etc/tav/web.yml:2: basic_auth_users: NAME: not a bcrypt hash" \
  'cp /etc/tav/web.yml /tmp/web.yml && printf "basic_auth_users:\n  NAME: not-a-hash\n" > /etc/tav/web.yml' \
  'cp /tmp/web.yml /etc/tav/web.yml'
wedge_row "a metrics address without a port" "tavd.metrics_listen: --metrics-listen needs ADDR:PORT" \
  'cp /etc/tav/tavd.conf /tmp/tavd.conf && sed -i "s/^tavd.metrics_listen = .*/tavd.metrics_listen = 127.0.0.1/" /etc/tav/tavd.conf' \
  'cp /tmp/tavd.conf /etc/tav/tavd.conf'
wedge_row "a daemon that fails after the mount (a drop-in's bad option)" "--receive-threads needs a number" \
  "mkdir -p /etc/systemd/system/tavd.service.d && printf '[Service]\nExecStart=\nExecStart=/usr/sbin/tavd --root /run/tav --fuse-fd fuse --receive-threads 0\n' > /etc/systemd/system/tavd.service.d/bad.conf && systemctl daemon-reload" \
  'rm -r /etc/systemd/system/tavd.service.d && systemctl daemon-reload'
if [ "$(scrape_b https --cacert "$WORK/metrics.crt" -u prometheus:other)" = 200 ]; then
  ok "after the failed starts the metrics answer again"
else
  fail "after the failed starts the metrics do not answer"
fi

# 7. The package's life: a purge while the service runs takes its run-time state away, and
# an install after it starts with an empty table.
in_container "$A" env DEBIAN_FRONTEND=noninteractive apt-get purge -y -q tav > "$WORK/purge.log" 2>&1 || fail "apt-get purge tav"
left=$(in_container "$A" sh -c 'for p in /run/tav /run/tavd /run/tav.state /run/tav.sock /run/tav.admin.sock; do
    [ -e "$p" ] && echo "$p"; done' || true)
if [ -z "$left" ] && [ "$(fuse_mounts "$A")" = 0 ]; then
  ok "apt-get purge tav while running: no /run/tav, /run/tavd, /run/tav.state or control socket left"
else
  echo "     left: $left"
  fail "apt-get purge tav left run-time state behind"
fi
mark_journal "$A" "$WORK/cursor"
in_container "$A" env DEBIAN_FRONTEND=noninteractive apt-get install -y -q "/$(basename "$DEB")" > "$WORK/reinstall.log" 2>&1 ||
  fail "apt-get install after the purge"
in_container "$A" timeout 30 sh -c 'until systemctl is-active -q tavd; do sleep 0.2; done' || true
if journal_since "$A" "$WORK/cursor" | has -F 'no neighbour state at /run/tav.state; the table starts empty'; then
  ok "an install after the purge starts with an empty table"
else
  journal_since "$A" "$WORK/cursor" | tail -15
  fail "an install after the purge did not start empty"
fi
# What an appliance pulls in: the agent alone, and the drawing tool on top of it.
echo "     tav: $(grep -hE 'newly installed|additional disk space' "$WORK/$A-install.log" | tr '\n' ' ')"
if [ -n "${TOPOLOGY_DEB:-}" ]; then
  cp "$TOPOLOGY_DEB" "$WORK/$A/root/"
  in_container "$A" env DEBIAN_FRONTEND=noninteractive apt-get install --assume-no "/$(basename "$TOPOLOGY_DEB")" \
    > "$WORK/topology.log" 2>&1 || true
  echo "     tav-topology on top: $(grep -hE 'newly installed|additional disk space' "$WORK/topology.log" | tr '\n' ' ')"
fi

echo "container test: $((SECONDS - STARTED)) s, $FAILURES failures"
[ $FAILURES -eq 0 ]
