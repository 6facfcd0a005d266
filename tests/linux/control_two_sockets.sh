#!/usr/bin/env bash
# tavd's two control sockets: a read-only one that any user may open (0666) and one for
# changes that root alone may open (0600), both root's and with their modes from the
# moment they exist, whatever the umask. A change through the read-only one is refused
# with a line that names the other; tavctl picks the socket by itself, and talks only to
# a server that runs as root or as tavd's own user.
. "$(dirname "$0")/lib.sh"
. "$(dirname "$0")/tavctl_lib.sh"
require_root_and_fuse
needs setpriv util-linux
needs unshare util-linux

joined_pair "" ""
write_config "$WORK/a.conf" "net.tav.tav_tlv_platform = Guard" "net.tav.tav_global_run = 1"
# The modes must not come from the umask of whoever starts tavd.
umask 0777
start_daemon a "$A" "$WORK/a.conf"
umask 0022
. "$(dirname "$0")/control_lib.sh"
ADMIN="$ROOT_a.admin.sock"

expect_eq "the read-only socket as made" "$(stat -c '%F %a %U:%G' "$SOCKET")" "socket 666 root:root"
expect_eq "the socket for changes as made" "$(stat -c '%F %a %U:%G' "$ADMIN")" "socket 600 root:root"
output_has "admin socket $ADMIN" tavctl_at a status

# uid 65534 follows the neighbours on the read-only socket.
$(as 65534) "$TAVCTL" --root "$ROOT_a" monitor > "$WORK/monitor.txt" 2>&1 &
HELPER_PIDS+=("$!")
wait_until 5 clients_are 2 || fail "uid 65534's monitor did not connect: $(cat "$WORK/monitor.txt")"
in_ns "$B" "$FRAME_TOOL" send eth0 valid
wait_until 5 grep -qP '\tadded\teth0\traw-sender\t' "$WORK/monitor.txt" ||
  fail "uid 65534's monitor saw no neighbour: $(cat "$WORK/monitor.txt")"

# ask read|admin LINE: one raw request line on either socket.
ask() {
  if [ "$1" = read ]; then "$CONTROL_CLIENTS" ask "$SOCKET" "$2"; else "$CONTROL_CLIENTS" ask "$ADMIN" "$2"; fi
}
tavctl() { "$TAVCTL" --root "$ROOT_a" "$@"; }
SET='{"command":"set","name":"tav_timer","value":"5"}'
STATUS='{"command":"status"}'
DENIED="permission denied: only root may change tavd's settings; ADMIN is root's alone"
READ_ONLY="this socket is read-only: changes go through ADMIN, which only root may open"

#   uid   | what                 | exit | says (ADMIN: the socket for changes)  | timer after
ROWS=(
  "65534  | tavctl status        | 0    | control clients 2                     | 60"
  "65534  | tavctl neighbours    | 0    | raw-sender                            | 60"
  "65534  | tavctl get timer     | 0    | 60                                    | 60"
  "65534  | ask read $SET        | 0    | $READ_ONLY                            | 60"
  "0      | ask read $SET        | 0    | $READ_ONLY                            | 60"
  "65534  | ask admin $STATUS    | 1    | connect: Permission denied            | 60"
  "65534  | tavctl set timer 45  | 1    | $DENIED                               | 60"
  "65534  | tavctl debug pkt on  | 1    | $DENIED                               | 60"
  "0      | ask admin $STATUS    | 0    | \"ok\":true                           | 60"
  "0      | tavctl set timer 45  | 0    | tav_timer: 60 -> 45                   | 45"
  "0      | $TAVCTL --socket $ADMIN set timer 40 | 0 | tav_timer: 45 -> 40    | 40"
)
for row in "${ROWS[@]}"; do
  IFS='|' read -r uid what want says timer <<< "$row"
  read -ra words <<< "$what"
  says=$(echo $says)
  says=${says//ADMIN/$ADMIN}
  status=0
  if [ "$uid" -eq 0 ]; then
    "${words[@]}" > "$WORK/out" 2>&1 || status=$?
  else
    # A shell function cannot be exec'd: the wrappers are spelled out for another user.
    export -f ask tavctl
    export SOCKET ADMIN ROOT_a TAVCTL CONTROL_CLIENTS
    $(as "$uid") bash -c '"$@"' _ "${words[@]}" > "$WORK/out" 2>&1 || status=$?
  fi
  expect_eq "[$row] exit status ($(cat "$WORK/out"))" "$status" $(echo $want)
  grep -qF -- "$says" "$WORK/out" || fail "[$row] lacks '$says': $(cat "$WORK/out")"
  expect_eq "[$row] the interval after it" "$(tavctl get timer)" $(echo $timer)
done
stop_daemon a
for file in "$SOCKET" "$ADMIN"; do [ ! -e "$file" ] || fail "$file stayed after the daemon stopped"; done

# --socket moves both; a stale socket at either path is replaced, anything else at the
# path for changes stops the start and leaves no read-only socket behind.
mkdir "$WORK/s"
put_nothing() { :; }
put_stale() { "$CONTROL_CLIENTS" stale "$1"; }
put_file() { echo keep > "$1"; }
#   at ctl.sock | at ctl.admin.sock | tavd
ROWS=(
  "stale        | stale             | starts"
  "nothing      | file              | refuses: exists and is not a socket"
)
n=0
for row in "${ROWS[@]}"; do
  IFS='|' read -r reader admin outcome <<< "$row"
  outcome=$(echo $outcome)
  n=$((n + 1))
  rm -f "$WORK/s/"*
  "put_$(echo $reader)" "$WORK/s/ctl.sock"
  "put_$(echo $admin)" "$WORK/s/ctl.admin.sock"
  if [ "$outcome" = starts ]; then
    start_daemon "m$n" "$A" "$WORK/a.conf" --socket "$WORK/s/ctl.sock"
    expect_eq "[$row] the socket for changes" "$(stat -c '%F %a %u' "$WORK/s/ctl.admin.sock")" "socket 600 0"
    output_has "-> 50" "$TAVCTL" --socket "$WORK/s/ctl.sock" set timer 50
    stop_daemon "m$n"
    [ -z "$(ls "$WORK/s")" ] || fail "[$row] left behind: $(ls "$WORK/s")"
  else
    expect_start_refused "m$n" "$A" "$WORK/a.conf" "ctl.admin.sock ${outcome#refuses: }" --socket "$WORK/s/ctl.sock"
    [ ! -e "$WORK/s/ctl.sock" ] || fail "[$row] the read-only socket stayed"
    expect_eq "[$row] the file" "$(cat "$WORK/s/ctl.admin.sock")" keep
  fi
done

# tavctl talks to root or to tavd's own user (from the user database), to nobody else: a
# stand-in server of each uid, with and without a user tav of uid 65533, which a private
# mount namespace's /etc/passwd names.
grep -v '^tav:' /etc/passwd > "$WORK/passwd"
echo "tav:x:65533:65533:tavd:/nonexistent:/usr/sbin/nologin" >> "$WORK/passwd"
with_user_tav() { unshare --mount --propagation private sh -c 'mount --bind "$0" /etc/passwd && exec "$@"' "$WORK/passwd" "$@"; }
without_user_tav() { "$@"; }
host_tav=$(getent passwd tav | cut -d: -f3 || true)
#   server's uid | user tav         | tavctl
ROWS=(
  "65534         | with_user_tav    | refuses"
  "65533         | with_user_tav    | talks"
  "65533         | without_user_tav | refuses"
  "65534         | without_user_tav | refuses"
)
for row in "${ROWS[@]}"; do
  IFS='|' read -r uid user want <<< "$row"
  uid=$(echo $uid)
  user=$(echo $user)
  want=$(echo $want)
  if [ "$user" = without_user_tav ] && [ "$host_tav" = "$uid" ]; then continue; fi
  dir="$WORK/fake.$uid.$user"
  mkdir "$dir"
  chown "$uid" "$dir"
  $(as "$uid") "$CONTROL_CLIENTS" serve "$dir/tav.sock" > "$dir.out" &
  server=$!
  HELPER_PIDS+=("$server")
  wait_until 5 test -S "$dir/tav.sock" || fail "[$row] the stand-in server did not bind"
  status=0
  "$user" "$TAVCTL" --socket "$dir/tav.sock" status > "$WORK/out" 2>&1 || status=$?
  wait_until 5 grep -q received "$dir.out" || fail "[$row] tavctl kept its connection to the stand-in"
  if [ "$want" = talks ]; then
    [ "$(cat "$dir.out")" != "received 0" ] || fail "[$row] tavctl sent nothing: $(cat "$WORK/out")"
  else
    expect_eq "[$row] exit status" "$status" 1
    grep -qF "served by uid $uid, not by root or by tavd's user tav" "$WORK/out" || fail "[$row] $(cat "$WORK/out")"
    expect_eq "[$row] bytes tavctl sent to the stand-in" "$(cat "$dir.out")" "received 0"
  fi
  kill "$server"
done
echo PASS
