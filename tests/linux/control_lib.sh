# Steps of the control socket tests, sourced after lib.sh and tavctl_lib.sh, with
# CONTROL_CLIENTS set and the daemon "a" started; clients act as other users.

chmod 755 "$WORK"  # so that other users reach the socket beside the root
SOCKET="$ROOT_a.sock"
# as UID COMMAND...: setpriv execs the command, so that in the background $! is its PID.
as() { echo setpriv --reuid="$1" --regid="$1" --clear-groups; }
clients() { tavctl_at a status | sed -n 's/.*control clients \([0-9]*\).*/\1/p'; }
clients_are() { [ "$(clients)" -eq "$1" ]; }

# hold UID COUNT REPEAT LINE: UID's connections that send LINE REPEAT times and never read,
# kept open in the background. Sets HELD to the number the daemon kept.
HOLDERS=()
hold() {
  local out="$WORK/hold.$1.$RANDOM"
  $(as "$1") "$CONTROL_CLIENTS" hold "$SOCKET" "$2" "$3" "$4" > "$out" &
  HOLDERS+=("$!")
  HELPER_PIDS+=("$!")
  wait_until 10 grep -q held "$out" || fail "uid $1's clients did not connect"
  HELD=$(sed -n 's/held \([0-9]*\).*/\1/p' "$out")
}
# release: the held connections (and any PID added to HOLDERS) go; the daemon lets go of
# them, leaving the status request's own.
release() {
  local pid
  for pid in "${HOLDERS[@]}"; do kill "$pid" && wait "$pid" 2>/dev/null || true; done
  HOLDERS=()
  wait_until 10 clients_are 1 || fail "the daemon kept the connections of clients that left"
}
