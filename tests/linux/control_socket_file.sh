#!/usr/bin/env bash
# The control socket file: made with its mode (0666, root's), replaced when stale only in a
# directory that root alone may write, never when it is not a socket or someone answers on
# it; and tavctl talks only to a server that runs as root.
. "$(dirname "$0")/lib.sh"
. "$(dirname "$0")/tavctl_lib.sh"
require_root_and_fuse
needs setpriv util-linux

make_namespace A
write_config "$WORK/a.conf" "net.tav.tav_tlv_platform = Guard"
chmod 755 "$WORK"
as() { echo setpriv --reuid="$1" --regid="$1" --clear-groups; }

# What is at the socket's path before tavd starts; "nobody" made by uid 65534.
put_nothing() { :; }
put_stale() { "$CONTROL_CLIENTS" stale "$1"; }
put_stale_nobody() { $(as 65534) "$CONTROL_CLIENTS" stale "$1"; }
put_file() { echo keep > "$1"; }
put_served_nobody() {
  $(as 65534) "$CONTROL_CLIENTS" serve "$1" > /dev/null &
  HELPER_PIDS+=("$!")
  wait_until 5 test -S "$1" || fail "the stand-in server did not bind $1"
}

#   directory's owner and mode | at the path    | tavd
ROWS=(
  "0 0755                      | nothing        | starts"
  "0 0755                      | stale          | starts"
  "0 1777                      | stale_nobody   | refuses: is not root's alone"
  "65534 0755                  | stale_nobody   | refuses: is not root's alone"
  "0 0755                      | file           | refuses: exists and is not a socket"
  "65534 0755                  | served_nobody  | refuses: another tavd answers"
)
n=0
for row in "${ROWS[@]}"; do
  IFS='|' read -r dir_spec what outcome <<< "$row"
  read -r owner mode <<< "$dir_spec"
  what=$(echo $what)
  outcome=$(echo $outcome)
  n=$((n + 1))
  dir="$WORK/dir$n"
  mkdir "$dir"
  chown "$owner" "$dir"
  chmod "$mode" "$dir"
  socket="$dir/tav.sock"
  "put_$what" "$socket"
  if [ "$outcome" = starts ]; then
    start_daemon "r$n" "$A" "$WORK/a.conf" --socket "$socket"
    expect_eq "[$row] the socket's type, mode and owner" "$(stat -c '%F %a %u' "$socket")" "socket 666 0"
    "$TAVCTL" --socket "$socket" status > /dev/null || fail "[$row] tavctl cannot reach the daemon"
    stop_daemon "r$n"
    [ ! -e "$socket" ] || fail "[$row] the socket stayed after the daemon stopped"
  else
    expect_start_refused "r$n" "$A" "$WORK/a.conf" "${outcome#refuses: }" --socket "$socket"
    [ -e "$socket" ] || fail "[$row] what was at the path is gone"
    [ "$what" != file ] || expect_eq "[$row] the file" "$(cat "$socket")" keep
  fi
done

# A server of uid 65534's own: tavctl sends it nothing and says why.
mkdir "$WORK/fake"
chown 65534 "$WORK/fake"
$(as 65534) "$CONTROL_CLIENTS" serve "$WORK/fake/tav.sock" > "$WORK/fake.out" &
HELPER_PIDS+=("$!")
wait_until 5 test -S "$WORK/fake/tav.sock" || fail "the stand-in server did not bind"
expect_fails 1 "served by uid 65534, not by root" "$TAVCTL" --socket "$WORK/fake/tav.sock" status
wait_until 5 grep -q received "$WORK/fake.out" || fail "tavctl kept its connection to the stand-in"
expect_eq "bytes tavctl sent to the stand-in" "$(cat "$WORK/fake.out")" "received 0"
echo PASS
