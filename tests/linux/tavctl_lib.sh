# Steps of the tavctl tests, sourced after lib.sh with TAVCTL set.

# tavctl_at NAME ARGS...: tavctl for the daemon NAME started with start_daemon.
tavctl_at() {
  local name=$1 root
  shift
  eval "root=\$ROOT_$name"
  "$TAVCTL" --root "$root" "$@"
}

# expect_fails STATUS TEXT COMMAND...: the command exits with STATUS and says TEXT on stderr.
expect_fails() {
  local want=$1 text=$2 status=0
  shift 2
  "$@" > "$WORK/out" 2> "$WORK/err" || status=$?
  [ "$status" -eq "$want" ] || fail "$*: exit status $status, expected $want ($(cat "$WORK/err"))"
  grep -qF -- "$text" "$WORK/err" || fail "$*: stderr lacks '$text': $(cat "$WORK/err")"
}

# output_has TEXT COMMAND...: the command succeeds and prints TEXT.
output_has() {
  local text=$1
  shift
  "$@" > "$WORK/out" 2> "$WORK/err" || fail "$*: failed: $(cat "$WORK/err")"
  grep -qF -- "$text" "$WORK/out" || fail "$*: output lacks '$text': $(cat "$WORK/out")"
}

# frame_counts NAME: "RECEIVED DROPPED", from a new line of the daemon's figures.
frame_counts() {
  local line
  line=$(figures "$1") || fail "$1: no figures on SIGUSR1"
  sed 's/.*frames received \([0-9]*\), dropped \([0-9]*\),.*/\1 \2/' <<< "$line"
}
# table_entries NAME: how many entries the daemon's table holds.
table_entries() { tavctl_at "$1" status | sed -n 's/^Table: \([0-9]*\) of .*/\1/p'; }
