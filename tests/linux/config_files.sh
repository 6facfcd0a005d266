#!/usr/bin/env bash
# A settings path that is no regular file (a FIFO, a directory) or that is too long is
# refused with one clear line, unread: at start tavd exits with status 1 and mounts
# nothing; on SIGHUP the settings in force stay, and the daemon still answers SIGUSR1 and
# stops on SIGTERM. A file of exactly the bound is read. %P and %V give the machine's
# platform and software as the system tells them.
. "$(dirname "$0")/lib.sh"
require_root_and_fuse

BOUND=65536
make_namespace A
conf="$WORK/a.conf"
# make_path KIND: the settings path made into KIND; a long file sets a new host name first,
# which must not be applied.
make_path() {
  rm -rf "$conf"
  case $1 in
    fifo) mkfifo "$conf" ;;
    directory) mkdir "$conf" ;;
    long) { echo "net.tav.tav_hostname = too-long"; head -c "$BOUND" /dev/zero | tr '\0' '#'; } > "$conf" ;;
    bound) { echo "net.tav.tav_hostname = at-bound"; head -c $((BOUND - 32)) /dev/zero | tr '\0' '#'; } > "$conf"
      truncate -s "$BOUND" "$conf" ;;
  esac
}
CASES=(
  "fifo|$conf is a FIFO, not a regular file; not read"
  "directory|$conf is a directory, not a regular file; not read"
  "long|$conf is longer than 64 KiB"
)

mkdir -p "$WORK/refused"
DAEMON_ROOTS+=("$WORK/refused")
for c in "${CASES[@]}"; do
  IFS='|' read -r kind expected <<< "$c"
  make_path "$kind"
  status=0
  timeout -s KILL 10 nsenter --net="/run/netns/$A" "$TAVD" --root "$WORK/refused" --config "$conf" \
    > "$WORK/start.out" 2>&1 || status=$?
  expect_eq "the exit status with a $kind" "$status" 1
  expect_eq "the refusal of a $kind" "$(cat "$WORK/start.out")" "tavd: $expected"
  if grep -q " $WORK/refused fuse" /proc/mounts; then fail "a start with a $kind mounted its root"; fi
done

write_config "$conf" "net.tav.tav_tlv_platform = Files" "net.tav.tav_hostname = before"
start_daemon a "$A" "$conf"
S="$ROOT_a/sys/net/tav"
lines() { grep -c "$1" "$WORK/a.log" || true; }
more_lines() { [ "$(lines "$1")" -gt "$2" ]; }
# answers SIGNAL TEXT: the daemon logs one more line holding TEXT.
answers() {
  local seen
  seen=$(lines "$2")
  kill "-$1" "$PID_a"
  wait_until 5 more_lines "$2" "$seen"
}
for c in "${CASES[@]}"; do
  IFS='|' read -r kind expected <<< "$c"
  make_path "$kind"
  answers HUP "SIGHUP" || fail "no answer to SIGHUP with a $kind"
  grep -qF "tavd: SIGHUP: $expected; no setting changed" "$WORK/a.log" || fail "no refusal of a $kind: $(tail -n 3 "$WORK/a.log")"
  expect_eq "the host name after a $kind" "$(cat "$S/tav_hostname")" "before"
  figures a > /dev/null || fail "no answer to SIGUSR1 after a SIGHUP with a $kind"
done
make_path bound
answers HUP "SIGHUP" || fail "no answer to SIGHUP with a file of $BOUND bytes"
expect_eq "the host name from a file of $BOUND bytes" "$(cat "$S/tav_hostname")" "at-bound"
make_path fifo
answers HUP "SIGHUP" || fail "no answer to the last SIGHUP"
stop_daemon a

# %P and %V: the machine as the system tells it, read once at start and kept across a
# SIGHUP (when the daemon may no longer open those files).
dmi=$(tr -d '\0' < /sys/class/dmi/id/product_name 2> /dev/null | sed 's/[[:space:]]*$//' || true)
model=$(tr -d '\0' < /sys/firmware/devicetree/base/model 2> /dev/null || true)
case $dmi in "" | "To Be Filled By O.E.M." | "System Product Name" | "Default string" | "Not Specified") dmi=$model ;; esac
[ -n "$dmi" ] || dmi="Linux $(uname -m)"
pretty=$(sh -c '. /etc/os-release 2> /dev/null || . /usr/lib/os-release; echo "${PRETTY_NAME:-Linux}"')
conf=$WORK/identity.conf
write_config "$conf" "net.tav.tav_tlv_platform = %P" "net.tav.tav_hostname = %H" "net.tav.tav_tlv_version = %V"
start_daemon b "$A" "$conf"
S="$ROOT_b/sys/net/tav"
expect_eq "%P" "$(cat "$S/tav_tlv_platform")" "$(printf '%s' "$dmi" | cut -c1-31 | sed 's/[[:space:]]*$//')"
expect_eq "%V" "$(cat "$S/tav_tlv_version")" "$(printf '%s' "$pretty" | tr '!' ' ')!Linux $(uname -r)"
kill -HUP "$PID_b"
wait_until 5 grep -q "SIGHUP: $conf read again, 0 settings changed" "$WORK/b.log" || fail "%P and %V changed on SIGHUP: $(tail -n 3 "$WORK/b.log")"
stop_daemon b
echo PASS
