#!/usr/bin/env bash
# The Debian package, built and looked at as an administrator would: builds it with
# dpkg-buildpackage from a copy of this tree, runs lintian on it (no error allowed), unpacks
# it into a scratch root and checks its files, its conffile and maintainer scripts, every
# manual page (man --warnings) and that the pages name every option of the programs'
# --help, runs the packaged tavd with the packaged settings file in a network namespace of
# its own until the host name appears as a neighbour, and has systemd-analyze verify the
# unit with the package's files laid over this system's.
#
# Needs root (it installs what the build needs, and makes namespaces and mounts); exits 77
# (skipped) otherwise. Takes several minutes: it compiles the whole project once.
set -euo pipefail

SRC=$(cd "$(dirname "$0")/.." && pwd)
STARTED=$SECONDS

if [ "$(id -u)" -ne 0 ]; then
  echo "skipped: the package test runs as root"
  exit 77
fi

WORK=$(mktemp -d /tmp/tav-package.XXXXXX)
NS=tavpkg$$
TAVD_PID=
cleanup() {
  if [ -n "$TAVD_PID" ]; then
    kill "$TAVD_PID" 2> /dev/null || true
    wait "$TAVD_PID" 2> /dev/null || true
  fi
  ip netns delete "$NS" 2> /dev/null || true
  if [ -n "${KEEP_PACKAGE_TEST:-}" ]; then
    echo "kept: $WORK"
  else
    rm -rf "$WORK"
  fi
}
trap cleanup EXIT

FAILURES=0
fail() {
  echo "FAIL: $*"
  FAILURES=$((FAILURES + 1))
}
ok() { echo "ok   $*"; }

# 1. The tools, and the package (with the build dependencies of debian/control).
. "$SRC/packaging/deb_build.sh"
. "$SRC/tests/support/has.sh"
install_missing dpkg-dev debhelper lintian man-db systemd iproute2 util-linux
COPY=$WORK/tav
build_deb "$SRC" "$WORK"
ok "built $(basename "$DEB") ($((SECONDS - STARTED)) s)"

# What the build found on this machine (libraries, CMake packages, scdoc) comes from a
# package that debian/control asks for: a build on a clean machine finds it too.
build_depends=$(sed -n '/^Build-Depends:/,/^[A-Z][A-Za-z-]*:/p' "$COPY/debian/control" | grep -oE '[a-z0-9][a-z0-9.+-]+' )
found=0
while IFS='=' read -r key path; do
  case $key in
    pkgcfg_lib_*) ;;
    *_DIR:PATH) path=$(ls "$path"/*[Cc]onfig.cmake 2> /dev/null | head -1) ;;
    SCDOC:*) ;;
    *) continue ;;
  esac
  [ -n "$path" ] || continue
  package=$(dpkg -S "$path" 2> /dev/null | head -1 | cut -d: -f1)
  [ -n "$package" ] || continue
  found=$((found + 1))
  [[ $package =~ ^(libc6-dev|libstdc\+\+-[0-9]+-dev|libgcc-[0-9]+-dev)$ ]] && continue  # build-essential
  grep -qxF "$package" <<< "$build_depends" || fail "the build uses $path from $package, which debian/control does not list"
done < <(grep -E '^[A-Za-z0-9_]+:(FILEPATH|PATH)=/' "$(ls "$COPY"/obj-*/CMakeCache.txt)" | grep -v '^CMAKE_')
ok "build dependencies: the $found packages the build found are in debian/control"

# 4. lintian: no error.
if lintian --fail-on error --tag-display-limit 0 "$WORK"/tav_*.changes > "$WORK/lintian.log" 2>&1; then
  ok "lintian: no error ($(grep -c '^[WIP]: ' "$WORK/lintian.log" || true) warnings and notes)"
  sed 's/^/     /' "$WORK/lintian.log"
else
  cat "$WORK/lintian.log"
  fail "lintian found errors"
fi

# 5. The files, unpacked into a scratch root.
ROOT=$WORK/root
dpkg-deb -x "$DEB" "$ROOT"
dpkg-deb -e "$DEB" "$WORK/control"
has_tavctl=0
[ -f "$SRC/apps/tavctl/CMakeLists.txt" ] && has_tavctl=1
expect=(
  usr/sbin/tavd
  lib/systemd/system/tavd.service
  usr/lib/sysusers.d/tav.conf
  etc/tav/tavd.conf
  usr/share/man/man8/tavd.8.gz
  usr/share/man/man8/tavctl.8.gz
  usr/share/man/man5/tavd.conf.5.gz
  usr/share/man/man7/tav.7.gz
  usr/share/bash-completion/completions/tavd
  usr/share/bash-completion/completions/tavctl
  usr/share/doc/tav/copyright
  usr/share/tav/tav-rules.yml
  usr/lib/tav/tavd-metrics.so
)
[ $has_tavctl -eq 1 ] && expect+=(usr/bin/tavctl)
for f in "${expect[@]}"; do
  [ -f "$ROOT/$f" ] || fail "the package has no /$f"
done
for f in usr/sbin/tavd usr/bin/tavctl; do
  [ -f "$ROOT/$f" ] && { [ -x "$ROOT/$f" ] || fail "/$f is not executable"; }
done
# The metrics' HTTP and TLS libraries are the module's alone: tavd starts without them.
if readelf -d "$ROOT/usr/sbin/tavd" | grep -E 'NEEDED.*(microhttpd|gnutls|yaml|crypt)'; then
  fail "/usr/sbin/tavd needs the metrics' libraries itself"
fi
readelf -d "$ROOT/usr/lib/tav/tavd-metrics.so" | has 'NEEDED.*libmicrohttpd' ||
  fail "/usr/lib/tav/tavd-metrics.so does not link libmicrohttpd"
grep -qx /etc/tav/tavd.conf "$WORK/control/conffiles" || fail "/etc/tav/tavd.conf is not a conffile"
grep -q 'deb-systemd-helper.*enable' "$WORK/control/postinst" ||
  fail "postinst does not enable tavd.service"
grep -q '_dh_action=start' "$WORK/control/postinst" && grep -q "deb-systemd-invoke .*'tavd.service'" "$WORK/control/postinst" ||
  fail "postinst does not start tavd.service"
# An upgrade is a restart like any other: the service is restarted (SIGTERM, which saves
# the neighbour table, then a start, which reads it back), and no script removes the state.
grep -q '_dh_action=restart' "$WORK/control/postinst" || fail "postinst does not restart tavd.service on upgrade"
for script in preinst prerm postinst; do
  [ -f "$WORK/control/$script" ] || continue
  grep -q 'tav\.state' "$WORK/control/$script" && fail "$script touches the neighbour state file"
done
# Only a purge takes the run-time state away, so that an install after it starts empty.
sed -n '/"\$1" = purge/,/^fi/p' "$WORK/control/postrm" | has 'rm -f /run/tav\.state' ||
  fail "postrm does not remove the neighbour state file on purge"
[ "$(grep -c 'tav\.state' "$WORK/control/postrm")" = "$(sed -n '/"\$1" = purge/,/^fi/p' "$WORK/control/postrm" | grep -c 'tav\.state')" ] ||
  fail "postrm touches the neighbour state file outside a purge"
# The drawing tool is a package of its own, with what it runs on; the agent pulls neither.
TOPOLOGY_DEB=$(ls "$WORK"/tav-topology_*.deb 2> /dev/null || true)
if [ -z "$TOPOLOGY_DEB" ]; then
  fail "no tav-topology package was built"
else
  dpkg-deb -x "$TOPOLOGY_DEB" "$WORK/topology"
  for f in usr/bin/tav-topology usr/share/man/man1/tav-topology.1.gz usr/share/doc/tav-topology/copyright \
    usr/share/tav-topology/tav_topology/__init__.py; do
    [ -f "$WORK/topology/$f" ] || fail "tav-topology has no /$f"
  done
  # Its parts beside it: the program as packaged runs.
  "$WORK/topology/usr/bin/tav-topology" --help > /dev/null 2>&1 || fail "the packaged tav-topology does not run"
  depends=$(dpkg-deb -f "$TOPOLOGY_DEB" Depends)
  grep -qw graphviz <<< "$depends" && grep -qw python3 <<< "$depends" ||
    fail "tav-topology does not depend on graphviz and python3: $depends"
  ok "tav-topology: $(dpkg-deb -f "$TOPOLOGY_DEB" Installed-Size) KiB, depends on $depends"
fi
if dpkg-deb -f "$DEB" Depends Recommends | has -wE 'graphviz|python3'; then
  fail "tav depends on or recommends what only the drawing tool needs"
fi
ok "tav: $(dpkg-deb -f "$DEB" Installed-Size) KiB installed"
for f in tavd tavctl; do
  bash -n "$ROOT/usr/share/bash-completion/completions/$f" || fail "completion for $f: bash syntax"
done
[ $FAILURES -eq 0 ] && ok "files: ${#expect[@]} expected, conffile, enabled and started on install"

version=$(dpkg-deb -f "$DEB" Version)
tavd_version=$("$ROOT/usr/sbin/tavd" --version | awk '{print $NF}')
[ "$tavd_version" = "$version" ] || fail "tavd --version says $tavd_version, the package $version"

# 6. Manual pages: no warning, and every option of the programs' --help named.
MAN_FAILURES=$FAILURES
for page in "$ROOT"/usr/share/man/man*/*.gz; do
  warnings=$(MANWIDTH=80 LC_ALL=C.UTF-8 man --warnings -l "$page" 2>&1 > /dev/null)
  [ -z "$warnings" ] || fail "$(basename "$page"): $warnings"
done
# options_named PROGRAM PAGE: each --option of PROGRAM --help appears in PAGE.
options_named() {
  local program=$1 page=$2 option text
  text=$(MANWIDTH=200 man -l "$page" 2> /dev/null)
  for option in $("$program" --help 2>&1 | grep -oE -- '(^|[ ,])--[a-z][a-z-]*' | tr -d ' ,' | sort -u); do
    grep -qF -- "$option" <<< "$text" || fail "$(basename "$page") does not name $option"
  done
}
options_named "$ROOT/usr/sbin/tavd" "$ROOT/usr/share/man/man8/tavd.8.gz"
for param in tav_dev_debug tav_max_neighbours tav_fast_count tav_leave tav_mgmt_address SIGHUP SIGUSR1 nsenter; do
  MANWIDTH=200 man -l "$ROOT/usr/share/man/man8/tavd.8.gz" 2> /dev/null | has -F "$param" ||
    fail "tavd.8 does not name $param"
done
if [ -x "$ROOT/usr/bin/tavctl" ]; then
  options_named "$ROOT/usr/bin/tavctl" "$ROOT/usr/share/man/man8/tavctl.8.gz"
fi
[ $FAILURES -eq $MAN_FAILURES ] && ok "manual pages: no warnings, every --help option named"

# 7. Out of the box: the packaged tavd with the packaged settings file advertises this
# machine's host name at once. Two ends of a veth pair in one namespace hear each other.
if [ -c /dev/fuse ] && ip netns add "$NS" 2> /dev/null; then
  ip -n "$NS" link add pkg0 type veth peer name pkg1
  ip -n "$NS" link set pkg0 up
  ip -n "$NS" link set pkg1 up
  mkdir -p "$WORK/run"
  nsenter --net="/run/netns/$NS" "$ROOT/usr/sbin/tavd" --root "$WORK/run" \
    --config "$ROOT/etc/tav/tavd.conf" > "$WORK/tavd.log" 2>&1 &
  TAVD_PID=$!
  host=$(hostname)
  seen=0
  for _ in $(seq 1 100); do
    if grep -qxF "Device ID: $host" "$WORK/run/net/tav/cache_dump" 2> /dev/null; then
      seen=1
      break
    fi
    kill -0 "$TAVD_PID" 2> /dev/null || break
    sleep 0.2
  done
  if [ $seen -eq 1 ]; then
    ok "out of the box: the packaged settings advertise \"$host\" and it is heard back"
  else
    cat "$WORK/tavd.log"
    cat "$WORK/run/net/tav/cache_dump" 2> /dev/null || true
    fail "the packaged tavd and settings file did not advertise the host name"
  fi
  kill "$TAVD_PID" 2> /dev/null || true
  wait "$TAVD_PID" 2> /dev/null || true
  TAVD_PID=
else
  echo "skip out of the box: no /dev/fuse or no network namespace"
fi

# 8. The unit as installed: the package's files laid over this system's, in a mount
# namespace of this test's own, and systemd-analyze verify on the unit.
overlay() {  # overlay PACKAGE-DIR SYSTEM-DIR
  local system
  system=$(readlink -f "$2")
  [ -d "$1" ] && mount -t overlay overlay -o "lowerdir=$1:$system" "$system"
}
export -f overlay
if verify=$(ROOT=$ROOT unshare -m bash -c '
      set -e
      mount --make-rprivate /
      overlay "$ROOT/usr/sbin" /usr/sbin
      overlay "$ROOT/usr/bin" /usr/bin
      overlay "$ROOT/lib/systemd/system" /lib/systemd/system
      overlay "$ROOT/etc" /etc
      overlay "$ROOT/usr/share" /usr/share
      systemd-analyze verify /lib/systemd/system/tavd.service' 2>&1); then
  if [ -n "$verify" ]; then
    echo "$verify"
    fail "systemd-analyze verify has remarks on tavd.service"
  else
    ok "systemd-analyze verify tavd.service"
  fi
else
  echo "$verify"
  fail "systemd-analyze verify tavd.service"
fi

echo "package test: $((SECONDS - STARTED)) s, $FAILURES failures"
[ $FAILURES -eq 0 ]
